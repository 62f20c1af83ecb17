/*
 * Keeps a blob's bytes in the inline array, a malloc block or a spare buffer, changing place when
 * more room is asked for. No tag records the place: m_data differing from m_inline means heap, and
 * m_capacity then decides which heap source gets the block back. So m_capacity must stay the
 * capacity the block came with, not the size that was requested.
 */
#include "Marshal/BlobStorage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "Marshal/SpareBlobBuffers.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// A block for `bytes` bytes (a kept one of `whole` when there is one): a spare buffer
// when it is large, else the general heap.
SpareBlobBuffers::Buffer heapBlock(size_t bytes, size_t whole) {
  if (bytes >= SpareBlobBuffers::kMinKeptBuffer || whole >= SpareBlobBuffers::kMinKeptBuffer) {
    return SpareBlobBuffers::process().take(bytes, whole);
  }
  SpareBlobBuffers::Buffer block;
  block.data = static_cast<uint8_t*>(std::malloc(bytes));
  if (block.data != nullptr) block.capacity = bytes;
  return block;
}

void dropBlock(uint8_t* data, size_t capacity) {
  if (capacity >= SpareBlobBuffers::kMinKeptBuffer) {
    SpareBlobBuffers::process().give({data, capacity});
  } else {
    std::free(data);
  }
}

}  // namespace

BlobStorage::~BlobStorage() { release(); }

BlobStorage::BlobStorage(BlobStorage&& other) noexcept { *this = std::move(other); }

BlobStorage& BlobStorage::operator=(BlobStorage&& other) noexcept {
  if (this == &other) return *this;
  release();
  if (other.onHeap()) {
    m_data = other.m_data;
    m_capacity = other.m_capacity;
    // Pointing the source back at its inline part keeps its destructor from dropping the block
    // that now belongs here.
    other.m_data = other.m_inline;
    other.m_capacity = kInlineBytes;
  } else {
    // Inline bytes live inside the other object and must be copied; release() has already pointed
    // m_data at m_inline.
    std::memcpy(m_inline, other.m_inline, other.m_size);
  }
  m_size = other.m_size;
  other.m_size = 0;
  return *this;
}

uint8_t* BlobStorage::reserve(size_t size, size_t keep, size_t whole) {
  if (size <= m_capacity) return m_data;
  const SpareBlobBuffers::Buffer block = heapBlock(size, whole);
  if (block.data == nullptr) throw std::bad_alloc();
  // Copies before the old block is dropped, and never past its end: with keep 300 and a capacity
  // of 256, 256 bytes move.
  if (keep > 0) std::memcpy(block.data, m_data, keep < m_capacity ? keep : m_capacity);
  if (onHeap()) dropBlock(m_data, m_capacity);
  m_data = block.data;
  m_capacity = block.capacity;
  return m_data;
}

void BlobStorage::assign(std::string_view bytes) {
  // If reserve throws, the blob is left empty with its old room. The source must not lie in this
  // storage, since growing drops the old block before the copy.
  m_size = 0;
  uint8_t* at = reserve(bytes.size(), 0);
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  m_size = bytes.size();
}

void BlobStorage::release() {
  if (onHeap()) dropBlock(m_data, m_capacity);
  m_data = m_inline;
  m_capacity = kInlineBytes;
  m_size = 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
