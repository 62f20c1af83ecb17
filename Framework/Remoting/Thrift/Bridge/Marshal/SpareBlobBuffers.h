#pragma once
// The large blob buffers that the process keeps between calls. A blob of a megabyte or
// more is a block that the general allocator hands out from fresh pages and, once
// freed, gives back to the kernel: every call of that size would fault in and clear its
// pages again (some 2,000 faults for 8 MB, each side). Buffers given back here are kept
// instead, within fixed bounds, and handed to the next blob that needs that much.
// The bounds are the process's, whatever the number of connections or threads: at most
// kMaxKeptBuffers buffers and kMaxKeptBytes bytes in all, none larger than
// kMaxKeptBuffer; a buffer beyond them is freed at once. When memory runs out, what is
// kept is freed and nothing more is kept until an allocation succeeds again, so that the
// process has back what it can to go on (a refused message, its lines). Nothing else is
// configurable and nothing changes the allocator's own settings.
// Thread-safe: one lock, held only to pick or place a buffer (never while copying or
// waiting).
#include <cstddef>
#include <cstdint>

#include "ZOA/Mutex_20_0.h"
#include "ZOA/ThreadAnnotations.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class SpareBlobBuffers {
 public:
  // Smaller buffers are the allocator's business: it reuses them without the kernel.
  static constexpr size_t kMinKeptBuffer = 64 * 1024;
  static constexpr size_t kMaxKeptBuffer = 16 * 1024 * 1024;
  static constexpr size_t kMaxKeptBytes = 64 * 1024 * 1024;
  static constexpr size_t kMaxKeptBuffers = 8;

  struct Buffer {
    uint8_t* data = nullptr;
    size_t capacity = 0;
  };

  static SpareBlobBuffers& process();

  SpareBlobBuffers() = default;
  ~SpareBlobBuffers();  // frees what is kept
  SpareBlobBuffers(const SpareBlobBuffers&) = delete;
  SpareBlobBuffers& operator=(const SpareBlobBuffers&) = delete;

  // A buffer of at least `bytes`: the smallest one kept that holds `rather` bytes when
  // there is one (a read that will need that much once its bytes have arrived), else the
  // smallest one kept that holds `bytes`, else a fresh one of `bytes` from the general
  // heap (null when there is no memory, even once every kept buffer is freed). Its
  // contents are whatever was there.
  Buffer take(size_t bytes, size_t rather = 0) ZOA_EXCLUDES(m_mutex);
  // Keeps `buffer` for a later take, or frees it when the bounds leave no room (smaller
  // buffers are freed first to make room for a larger one).
  void give(Buffer buffer) ZOA_EXCLUDES(m_mutex);

  // What is kept now (tests).
  size_t keptBuffers() const ZOA_EXCLUDES(m_mutex);
  size_t keptBytes() const ZOA_EXCLUDES(m_mutex);
  // Frees everything kept (tests, and the end of the process).
  void clear() ZOA_EXCLUDES(m_mutex);

 private:
  // The smallest kept buffer that holds `least` bytes; m_count when none does.
  size_t smallestHolding(size_t least) const ZOA_REQUIRES(m_mutex);

  mutable Threading::Mutex_20_0 m_mutex;
  Buffer m_kept[kMaxKeptBuffers] ZOA_GUARDED_BY(m_mutex);
  size_t m_count ZOA_GUARDED_BY(m_mutex) = 0;
  size_t m_bytes ZOA_GUARDED_BY(m_mutex) = 0;
  // An allocation failed and none has succeeded since: buffers given back are freed.
  bool m_short ZOA_GUARDED_BY(m_mutex) = false;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
