#pragma once
// Reads the values of one received blob in order. The blob is borrowed and must outlive
// the reader. Owned by one thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Marshal/ConversionContext.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class BlobReader {
 public:
  // Raises for a blob longer than 32 bits can index.
  BlobReader(ThriftRpcBridgeData* bridge, const void* blob, size_t size);
  BlobReader(ThriftRpcBridgeData* bridge, const std::string& blob)
      : BlobReader(bridge, blob.data(), blob.size()) {}
  // The reader borrows the bytes; a temporary would be gone before the first read.
  BlobReader(ThriftRpcBridgeData* bridge, std::string&& blob) = delete;

  // Builds the value of `typeCode` at `value` from the next bytes; raises on failure, and
  // what was built by then is destroyable with ZOA_DestroyBinary.
  void read(ZOATypeCode_20_0* typeCode, void* value);

  // The value of `typeCode` as it lies in the blob at the next bytes, when those bytes
  // are exactly its memory: an array of Real64 whose size is its elements, at an address
  // aligned as the allocator aligns a block, while trace class "tc" is off and arrays
  // are read by the bridge's own reader. The reader then moves past it, checked and
  // charged to the work budget as read() would be (raising as read() would for a short
  // blob); for any other type or place it returns null and nothing changes. The value
  // is the blob's own bytes, valid while the blob is, and nothing is to be destroyed.
  const void* viewInPlace(ZOATypeCode_20_0* typeCode);

  uint32_t position() const { return m_context.octetidx; }
  bool atEnd() const { return m_context.octetidx >= m_context.octetcap; }
  ConversionContext& context() { return m_context; }

 private:
  ConversionContext m_context;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
