#include "ZOA/HostMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Every block starts with this header; the caller's pointer lies right behind it and
// keeps malloc's 16-byte alignment because the header is 16 bytes.
struct BlockHeader {
  uint64_t size;
  uint32_t tag;
  uint32_t magic;  // kLiveMagic while allocated; overwritten on free
};
static_assert(sizeof(BlockHeader) == 16, "the header keeps the block 16-byte aligned");
static_assert(alignof(std::max_align_t) >= 16, "malloc must return 16-byte aligned memory");

constexpr uint32_t kLiveMagic = 0x5A4F4131;  // "ZOA1"
constexpr uint32_t kFreedMagic = 0x46524545;  // "FREE"

std::atomic<int64_t> g_liveBlocks{0};
std::atomic<int64_t> g_liveBytes{0};
std::atomic<int64_t> g_totalAllocations{0};

void* allocate(size_t size, uint32_t tag, bool zero) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + size) : std::malloc(sizeof(BlockHeader) + size);
  if (!raw) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->tag = tag;
  header->magic = kLiveMagic;
  g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  g_liveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  g_totalAllocations.fetch_add(1, std::memory_order_relaxed);
  return header + 1;
}

}  // namespace

void* ZOA_AllocMem_20_0(size_t size, uint32_t tag) { return allocate(size, tag, false); }

void* ZOA_AllocMemZero_20_0(size_t size, uint32_t tag) { return allocate(size, tag, true); }

void ZOA_FreeMem_20_0(void* block, uint32_t tag) {
  if (!block) return;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (header->magic != kLiveMagic) {
    // Freeing it anyway would corrupt the heap; going on would hide the fault.
    std::fprintf(stderr,
                 "ZOA_FreeMem_20_0: block %p (tag %u) was not allocated by ZOA_AllocMem_20_0 or is "
                 "already freed\n",
                 block, static_cast<unsigned>(tag));
    std::abort();
  }
  header->magic = kFreedMagic;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  g_liveBytes.fetch_sub(static_cast<int64_t>(header->size), std::memory_order_relaxed);
  std::free(header);
}

namespace ZOA {
namespace Memory {
int64_t liveBlocks() { return g_liveBlocks.load(std::memory_order_relaxed); }
int64_t liveBytes() { return g_liveBytes.load(std::memory_order_relaxed); }
int64_t totalAllocations() { return g_totalAllocations.load(std::memory_order_relaxed); }
}  // namespace Memory
}  // namespace ZOA
