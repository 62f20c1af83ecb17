#include "ZOA/HostMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(HostMemory, BlocksAreAlignedUniqueAndCounted) {
  const int64_t blocks = ZOA::Memory::liveBlocks();
  const int64_t bytes = ZOA::Memory::liveBytes();
  const int64_t total = ZOA::Memory::totalAllocations();
  std::set<void*> distinct;
  std::vector<void*> held;
  for (size_t size : {0, 0, 1, 3, 16, 17, 100, 4096}) {
    void* p = ZOA_AllocMem_20_0(size, 102);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    std::memset(p, 0xAB, size);  // the whole size is usable
    distinct.insert(p);
    held.push_back(p);
  }
  EXPECT_EQ(distinct.size(), held.size()) << "even zero-sized blocks are distinct";
  EXPECT_EQ(ZOA::Memory::liveBlocks(), blocks + 8);
  EXPECT_EQ(ZOA::Memory::liveBytes(), bytes + 0 + 0 + 1 + 3 + 16 + 17 + 100 + 4096);
  EXPECT_EQ(ZOA::Memory::totalAllocations(), total + 8);
  for (void* p : held) ZOA_FreeMem_20_0(p, 111);  // release tags need not match
  EXPECT_EQ(ZOA::Memory::liveBlocks(), blocks);
  EXPECT_EQ(ZOA::Memory::liveBytes(), bytes);
  ZOA_FreeMem_20_0(nullptr, 0);
  EXPECT_EQ(ZOA::Memory::liveBlocks(), blocks);
}

// The counts are kept per thread and summed when read: blocks that move between
// threads, and threads that end holding blocks or having freed others' blocks, must
// leave the sums exact.
TEST(HostMemory, CountsStayExactAcrossThreadsThatEnd) {
  const int64_t blocks = ZOA::Memory::liveBlocks();
  const int64_t bytes = ZOA::Memory::liveBytes();
  const int64_t total = ZOA::Memory::totalAllocations();
  constexpr int kThreads = 8;
  constexpr int kBlocks = 100;
  std::vector<std::vector<void*>> made(kThreads);
  std::vector<std::thread> makers;
  for (int t = 0; t < kThreads; ++t) {
    makers.emplace_back([&made, t] {
      for (int i = 0; i < kBlocks; ++i) made[t].push_back(ZOA_AllocMem_20_0(10, 1));
      // Some are freed on the thread that made them, the rest by others later.
      for (int i = 0; i < kBlocks / 2; ++i) {
        ZOA_FreeMem_20_0(made[t].back(), 1);
        made[t].pop_back();
      }
    });
  }
  for (std::thread& maker : makers) maker.join();
  EXPECT_EQ(ZOA::Memory::liveBlocks(), blocks + kThreads * kBlocks / 2);
  EXPECT_EQ(ZOA::Memory::liveBytes(), bytes + kThreads * kBlocks / 2 * 10);
  EXPECT_EQ(ZOA::Memory::totalAllocations(), total + kThreads * kBlocks);

  // Freed by threads that are still running when the sums are read.
  std::promise<void> read;
  std::shared_future<void> readDone = read.get_future().share();
  std::atomic<int> freed{0};
  std::vector<std::thread> freers;
  for (int t = 0; t < kThreads; ++t) {
    freers.emplace_back([&, t] {
      for (void* p : made[t]) ZOA_FreeMem_20_0(p, 2);
      ++freed;
      readDone.wait();
    });
  }
  while (freed != kThreads) std::this_thread::yield();
  EXPECT_EQ(ZOA::Memory::liveBlocks(), blocks);
  EXPECT_EQ(ZOA::Memory::liveBytes(), bytes);
  read.set_value();
  for (std::thread& freer : freers) freer.join();
  EXPECT_EQ(ZOA::Memory::liveBlocks(), blocks);
  EXPECT_EQ(ZOA::Memory::liveBytes(), bytes);
  EXPECT_EQ(ZOA::Memory::totalAllocations(), total + kThreads * kBlocks);
}

TEST(HostMemory, ZeroingVariantClearsTheBlock) {
  unsigned char* p = static_cast<unsigned char*>(ZOA_AllocMemZero_20_0(333, 0));
  ASSERT_NE(p, nullptr);
  for (size_t i = 0; i < 333; ++i) ASSERT_EQ(p[i], 0) << i;
  ZOA_FreeMem_20_0(p, 117);
}

TEST(HostMemory, ImpossibleSizeYieldsNull) {
  EXPECT_EQ(ZOA_AllocMem_20_0(SIZE_MAX, 0), nullptr);
  EXPECT_EQ(ZOA_AllocMemZero_20_0(SIZE_MAX - 8, 0), nullptr);
}

TEST(HostMemoryDeathTest, FreeingAForeignBlockAbortsWithAMessage) {
  // A buffer of the test's own stands for memory from another heap: the bytes in front of
  // the pointer are readable but carry no block header.
  alignas(16) static unsigned char foreign[64] = {};
  EXPECT_DEATH(ZOA_FreeMem_20_0(foreign + 32, 0),
               "ZOA_FreeMem_20_0: block .* was not allocated by ZOA_AllocMem_20_0 or is already freed");
}

}  // namespace
