#include "ZOA/HostMemory.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

// The accounting is kept per thread, each thread's counters on a cache line of their
// own, and summed only when read: process-wide counters changed on every allocation
// made every call on every connection thread contend for one cache line. A thread's
// counters may go negative (it frees blocks another thread allocated); only the sum
// means anything.
struct alignas(64) ThreadCounters {
  // Written by the owning thread alone, read by the summing thread: relaxed atomics
  // that the owner changes by load and store, never by a locked read-modify-write.
  std::atomic<int64_t> liveBlocks{0};
  std::atomic<int64_t> liveBytes{0};
  std::atomic<int64_t> totalAllocations{0};
  ThreadCounters* next = nullptr;  // guarded by g_threadsLock
  ThreadCounters* prev = nullptr;  // guarded by g_threadsLock
};

void bump(std::atomic<int64_t>& counter, int64_t delta) {
  counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
}

// Constant-initialised and never destroyed in a way that matters (the mutex and the
// atomics have trivial destructors), so that blocks freed by static destructors of other
// libraries are still counted.
std::mutex g_threadsLock;
ThreadCounters* g_threads = nullptr;  // guarded by g_threadsLock: the live threads' counters
// The counts of threads that have ended, and of allocations made by a thread after its
// own counters were destroyed (frees in other thread-local destructors). Changed under
// g_threadsLock when a thread ends, atomically otherwise.
std::atomic<int64_t> g_endedLiveBlocks{0};
std::atomic<int64_t> g_endedLiveBytes{0};
std::atomic<int64_t> g_endedTotalAllocations{0};

thread_local ThreadCounters* t_counters = nullptr;  // this thread's, once it has them
thread_local bool t_countersEnded = false;           // its counters are gone for good

// Links this thread's counters in for as long as the thread lives, and folds them into
// the ended threads' counts when it ends.
class ThreadRegistration {
 public:
  ThreadRegistration() {
    std::lock_guard<std::mutex> lock(g_threadsLock);
    m_counters.next = g_threads;
    if (g_threads) g_threads->prev = &m_counters;
    g_threads = &m_counters;
    t_counters = &m_counters;
  }
  ~ThreadRegistration() {
    std::lock_guard<std::mutex> lock(g_threadsLock);
    t_counters = nullptr;
    t_countersEnded = true;
    if (m_counters.prev) m_counters.prev->next = m_counters.next;
    else g_threads = m_counters.next;
    if (m_counters.next) m_counters.next->prev = m_counters.prev;
    g_endedLiveBlocks.fetch_add(m_counters.liveBlocks.load(std::memory_order_relaxed),
                                std::memory_order_relaxed);
    g_endedLiveBytes.fetch_add(m_counters.liveBytes.load(std::memory_order_relaxed),
                               std::memory_order_relaxed);
    g_endedTotalAllocations.fetch_add(m_counters.totalAllocations.load(std::memory_order_relaxed),
                                      std::memory_order_relaxed);
  }
  ThreadRegistration(const ThreadRegistration&) = delete;
  ThreadRegistration& operator=(const ThreadRegistration&) = delete;

 private:
  ThreadCounters m_counters;
};

// This thread's counters; null once they have been destroyed at the thread's end.
ThreadCounters* threadCounters() {
  if (t_counters) return t_counters;
  if (t_countersEnded) return nullptr;
  thread_local ThreadRegistration registration;
  return t_counters;
}

void count(int64_t blocks, int64_t bytes, int64_t allocations) {
  if (ThreadCounters* counters = threadCounters()) {
    bump(counters->liveBlocks, blocks);
    bump(counters->liveBytes, bytes);
    if (allocations) bump(counters->totalAllocations, allocations);
    return;
  }
  g_endedLiveBlocks.fetch_add(blocks, std::memory_order_relaxed);
  g_endedLiveBytes.fetch_add(bytes, std::memory_order_relaxed);
  g_endedTotalAllocations.fetch_add(allocations, std::memory_order_relaxed);
}

int64_t sum(std::atomic<int64_t> ThreadCounters::*member, const std::atomic<int64_t>& ended) {
  std::lock_guard<std::mutex> lock(g_threadsLock);
  int64_t total = ended.load(std::memory_order_relaxed);
  for (const ThreadCounters* counters = g_threads; counters; counters = counters->next) {
    total += (counters->*member).load(std::memory_order_relaxed);
  }
  return total;
}

void* allocate(size_t size, uint32_t tag, bool zero) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  void* raw = zero ? std::calloc(1, sizeof(BlockHeader) + size) : std::malloc(sizeof(BlockHeader) + size);
  if (!raw) return nullptr;
  BlockHeader* header = static_cast<BlockHeader*>(raw);
  header->size = size;
  header->tag = tag;
  header->magic = kLiveMagic;
  count(1, static_cast<int64_t>(size), 1);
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
  count(-1, -static_cast<int64_t>(header->size), 0);
  std::free(header);
}

namespace ZOA {
namespace Memory {
int64_t liveBlocks() { return sum(&ThreadCounters::liveBlocks, g_endedLiveBlocks); }
int64_t liveBytes() { return sum(&ThreadCounters::liveBytes, g_endedLiveBytes); }
int64_t totalAllocations() {
  return sum(&ThreadCounters::totalAllocations, g_endedTotalAllocations);
}
}  // namespace Memory
}  // namespace ZOA
