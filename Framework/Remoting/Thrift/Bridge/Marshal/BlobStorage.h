#pragma once
// The bytes of one value blob, outgoing or received: an inline part for small blobs
// (no heap at all for the blobs of most calls), the general heap for larger ones and
// the process's spare blob buffers (SpareBlobBuffers) for large ones, which it takes
// from and gives back to, so that a large blob's pages are not given to the kernel and
// faulted in again by every call. The bytes are never zero-filled: whoever asks for
// room writes it.
// Move-only; owned by one thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Protocol/ByteSink.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class BlobStorage : public ByteSink {
 public:
  static constexpr size_t kInlineBytes = 256;

  BlobStorage() = default;
  ~BlobStorage() override;
  BlobStorage(BlobStorage&& other) noexcept;
  BlobStorage& operator=(BlobStorage&& other) noexcept;
  BlobStorage(const BlobStorage&) = delete;
  BlobStorage& operator=(const BlobStorage&) = delete;

  uint8_t* data() { return m_data; }
  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  size_t capacity() const { return m_capacity; }
  std::string_view view() const { return {reinterpret_cast<const char*>(m_data), m_size}; }
  std::string string() const { return std::string(view()); }

  // Room for `size` bytes from the start, the first `keep` kept (a kept spare buffer of
  // `whole` bytes when there is one). Throws std::bad_alloc.
  uint8_t* room(uint32_t size, uint32_t keep, uint32_t whole) override { return reserve(size, keep, whole); }
  void setSize(uint32_t size) override { m_size = size; }
  std::string_view bytes() const override { return view(); }
  // The same for sizes beyond 32 bits; `whole`, when above `size`, is room worth taking
  // from the spare buffers if one holds that much (none is allocated for it).
  uint8_t* reserve(size_t size, size_t keep, size_t whole = 0);
  // The bytes of `bytes`, replacing what was there.
  void assign(std::string_view bytes);
  // Size 0; the storage stays for the next blob.
  void clear() { m_size = 0; }
  // Size 0 and back to the inline part: heap storage is freed, spare buffers are given back.
  void release();

 private:
  bool onHeap() const { return m_data != m_inline; }

  uint8_t m_inline[kInlineBytes];
  uint8_t* m_data = m_inline;
  size_t m_size = 0;
  size_t m_capacity = kInlineBytes;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
