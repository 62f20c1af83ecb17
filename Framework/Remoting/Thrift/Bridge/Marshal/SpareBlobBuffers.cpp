/*
 * Recycles heap buffers between blobs so that large ones need not be allocated anew each time.
 * take() hands out a kept buffer or allocates one, and ownership passes to the caller until give()
 * brings it back to be kept or freed. The mutex guards the kept array, its totals and m_short,
 * while malloc and free run outside it. A failed allocation empties the store and makes give()
 * free what it receives.
 */
#include "Marshal/SpareBlobBuffers.h"

#include <cstdlib>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

SpareBlobBuffers& SpareBlobBuffers::process() {
  static SpareBlobBuffers buffers;
  return buffers;
}

SpareBlobBuffers::~SpareBlobBuffers() { clear(); }

SpareBlobBuffers::Buffer SpareBlobBuffers::take(size_t bytes, size_t rather) {
  {
    Threading::MutexLock_20_0 lock(m_mutex);
    // m_count stands for "none found". With 20 and 80 kept, asking for 10 but rather 40 yields 80;
    // if nothing holds 40, the smallest holding 10 is used.
    size_t best = rather > bytes ? smallestHolding(rather) : m_count;
    if (best == m_count) best = smallestHolding(bytes);
    if (best < m_count) {
      const Buffer found = m_kept[best];
      // The last entry fills the hole, keeping the used entries contiguous; their order carries no
      // meaning.
      m_kept[best] = m_kept[--m_count];
      m_kept[m_count] = Buffer();
      m_bytes -= found.capacity;
      return found;
    }
  }
  Buffer fresh;
  fresh.data = static_cast<uint8_t*>(std::malloc(bytes));
  if (fresh.data == nullptr) {
    // What is kept may be what the allocation lacks.
    clear();
    // clear() locks m_mutex itself, so this retry has to stay outside the locked sections.
    fresh.data = static_cast<uint8_t*>(std::malloc(bytes));
  }
  Threading::MutexLock_20_0 lock(m_mutex);
  // Stays set until a later fresh allocation succeeds; a take served from a kept buffer does not
  // reset it.
  m_short = fresh.data == nullptr;
  if (fresh.data != nullptr) fresh.capacity = bytes;
  return fresh;
}

size_t SpareBlobBuffers::smallestHolding(size_t least) const {
  size_t best = m_count;
  for (size_t i = 0; i < m_count; ++i) {
    if (m_kept[i].capacity >= least && (best == m_count || m_kept[i].capacity < m_kept[best].capacity)) best = i;
  }
  return best;
}

void SpareBlobBuffers::give(Buffer buffer) {
  if (buffer.data == nullptr) return;
  if (buffer.capacity < kMinKeptBuffer || buffer.capacity > kMaxKeptBuffer) {
    std::free(buffer.data);
    return;
  }
  // Sized for the worst case: every kept buffer evicted plus the incoming one.
  Buffer freed[kMaxKeptBuffers + 1];
  size_t freeing = 0;
  {
    Threading::MutexLock_20_0 lock(m_mutex);
    if (m_short) {
      freed[freeing++] = buffer;
      buffer = Buffer();
    }
    // Room for it by letting smaller ones go, smallest first.
    while (buffer.data != nullptr && (m_count == kMaxKeptBuffers || m_bytes + buffer.capacity > kMaxKeptBytes)) {
      size_t smallest = 0;
      for (size_t i = 1; i < m_count; ++i) {
        if (m_kept[i].capacity < m_kept[smallest].capacity) smallest = i;
      }
      // Only strictly smaller buffers give way. With 4 and 6 kept under a limit of 12, an incoming
      // 5 evicts the 4 and is kept, for 11 in total; an incoming 4 evicts nothing and is freed.
      if (m_count == 0 || m_kept[smallest].capacity >= buffer.capacity) break;
      freed[freeing++] = m_kept[smallest];
      m_bytes -= m_kept[smallest].capacity;
      m_kept[smallest] = m_kept[--m_count];
      m_kept[m_count] = Buffer();
    }
    if (buffer.data == nullptr) {
      // freed already
    } else if (m_count < kMaxKeptBuffers && m_bytes + buffer.capacity <= kMaxKeptBytes) {
      m_kept[m_count++] = buffer;
      m_bytes += buffer.capacity;
    } else {
      freed[freeing++] = buffer;
    }
  }
  // Outside the lock: freeing a large block is a system call.
  for (size_t i = 0; i < freeing; ++i) std::free(freed[i].data);
}

size_t SpareBlobBuffers::keptBuffers() const {
  Threading::MutexLock_20_0 lock(m_mutex);
  return m_count;
}

size_t SpareBlobBuffers::keptBytes() const {
  Threading::MutexLock_20_0 lock(m_mutex);
  return m_bytes;
}

void SpareBlobBuffers::clear() {
  Buffer freed[kMaxKeptBuffers];
  size_t freeing = 0;
  {
    Threading::MutexLock_20_0 lock(m_mutex);
    // Pointers are moved out under the lock, so no concurrent take() can hand out a buffer about
    // to be freed.
    for (size_t i = 0; i < m_count; ++i) freed[freeing++] = m_kept[i];
    for (Buffer& b : m_kept) b = Buffer();
    m_count = 0;
    m_bytes = 0;
  }
  for (size_t i = 0; i < freeing; ++i) std::free(freed[i].data);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
