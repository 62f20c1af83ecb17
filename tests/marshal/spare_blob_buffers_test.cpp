// The process's spare blob buffers: which buffer a blob gets, and what is kept.
#include "Marshal/SpareBlobBuffers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ZOA::Framework::Remoting::ThriftRpc::SpareBlobBuffers;
using Buffer = SpareBlobBuffers::Buffer;

constexpr size_t kMiB = 1024 * 1024;

Buffer fresh(size_t capacity) { return Buffer{static_cast<uint8_t*>(std::malloc(capacity)), capacity}; }

TEST(SpareBlobBuffersTest, ABlobGetsTheSmallestKeptBufferThatHoldsIt) {
  SpareBlobBuffers spare;
  const Buffer one = fresh(1 * kMiB);
  const Buffer eight = fresh(8 * kMiB);
  const Buffer four = fresh(4 * kMiB);
  spare.give(one);
  spare.give(eight);
  spare.give(four);
  EXPECT_EQ(spare.keptBuffers(), 3u);

  const Buffer got = spare.take(3 * kMiB);
  EXPECT_EQ(got.data, four.data);
  EXPECT_EQ(got.capacity, 4 * kMiB);
  const Buffer larger = spare.take(9 * kMiB);  // more than any kept buffer: a fresh one
  EXPECT_NE(larger.data, nullptr);
  EXPECT_EQ(larger.capacity, 9 * kMiB);
  EXPECT_EQ(spare.keptBuffers(), 2u);
  EXPECT_EQ(spare.keptBytes(), 9 * kMiB);
  spare.give(got);
  spare.give(larger);
  EXPECT_EQ(spare.keptBytes(), 22 * kMiB);
}

// A read that will need more once its bytes have arrived takes a kept buffer that holds
// the whole at once, when there is one, so that its later steps move nothing; it never
// allocates more than its step.
TEST(SpareBlobBuffersTest, AReadTakesTheBufferItWillNeedWhenOneIsKept) {
  SpareBlobBuffers spare;
  const Buffer one = fresh(1 * kMiB);
  const Buffer eight = fresh(8 * kMiB);
  spare.give(one);
  spare.give(eight);
  const Buffer whole = spare.take(1 * kMiB, 8 * kMiB);
  EXPECT_EQ(whole.data, eight.data);
  const Buffer step = spare.take(1 * kMiB, 8 * kMiB);  // none holds 8 MiB any more
  EXPECT_EQ(step.data, one.data);
  const Buffer allocated = spare.take(1 * kMiB, 8 * kMiB);  // none kept at all
  EXPECT_EQ(allocated.capacity, 1 * kMiB);
  for (const Buffer& b : {whole, step, allocated}) std::free(b.data);
}

TEST(SpareBlobBuffersTest, WhatIsKeptStaysWithinTheBounds) {
  struct Case {
    const char* name;
    std::vector<size_t> given;  // in this order
    std::vector<size_t> kept;   // what is kept afterwards, as taken smallest first
  };
  const Case cases[] = {
      {"below the smallest kept size: freed", {SpareBlobBuffers::kMinKeptBuffer - 1}, {}},
      {"the smallest kept size", {SpareBlobBuffers::kMinKeptBuffer}, {SpareBlobBuffers::kMinKeptBuffer}},
      {"above the largest kept size: freed", {SpareBlobBuffers::kMaxKeptBuffer + 1}, {}},
      {"at most the count", {kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB},
       {kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB}},
      {"at most the bytes: four of 16 MiB, the fifth freed",
       {16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB}, {16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB}},
      {"a larger buffer makes room by letting smaller ones go",
       {kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, 8 * kMiB},
       {kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, 8 * kMiB}},
      {"a smaller one does not displace larger ones",
       {16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB, kMiB}, {16 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpareBlobBuffers spare;
    for (size_t capacity : c.given) spare.give(fresh(capacity));
    EXPECT_EQ(spare.keptBuffers(), c.kept.size());
    EXPECT_LE(spare.keptBytes(), SpareBlobBuffers::kMaxKeptBytes);
    std::vector<Buffer> taken;
    for (size_t capacity : c.kept) {
      taken.push_back(spare.take(SpareBlobBuffers::kMinKeptBuffer));
      EXPECT_EQ(taken.back().capacity, capacity);
    }
    EXPECT_EQ(spare.keptBuffers(), 0u);
    for (const Buffer& b : taken) std::free(b.data);
  }
}

}  // namespace
