#pragma once
// The host allocator: the heap that owns every buffer inside a ZOABinary value.
// Thread-safe. Blocks carry a header so that a free of a foreign or already freed
// pointer is caught (the process aborts with a message instead of corrupting the heap),
// and live-block accounting lets tests prove that a conversion or a call leaks nothing.
#include <cstddef>
#include <cstdint>

// A size of 0 yields a valid, unique block. Returns null only when memory is exhausted.
void* ZOA_AllocMem_20_0(size_t size, uint32_t tag);
void* ZOA_AllocMemZero_20_0(size_t size, uint32_t tag);
// Null is ignored.
void ZOA_FreeMem_20_0(void* block, uint32_t tag);

namespace ZOA {
namespace Memory {
int64_t liveBlocks();  // blocks allocated and not yet freed, process-wide
int64_t liveBytes();
int64_t totalAllocations();  // every allocation since the process started
}  // namespace Memory
}  // namespace ZOA
