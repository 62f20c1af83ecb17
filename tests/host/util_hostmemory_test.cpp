#include "ZOA/HostMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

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
