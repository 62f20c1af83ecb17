#pragma once
// The owner of one outgoing value blob: converts values into it, one after the other,
// and frees its buffer when done (also when a conversion raised half-way). The buffer is
// a string, so that the finished blob goes to Thrift as it is (take) rather than copied.
// Owned by one thread.
#include <cstdint>
#include <string>

#include "Marshal/ConversionContext.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class BlobWriter {
 public:
  explicit BlobWriter(ThriftRpcBridgeData* bridge);
  ~BlobWriter();
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // Appends the encoding of the value of `typeCode` at `value`; raises on failure.
  void write(ZOATypeCode_20_0* typeCode, const void* value);

  const uint8_t* data() const { return m_context.octets; }
  uint32_t size() const { return m_context.octetidx; }
  uint32_t capacity() const { return m_context.octetcap; }
  // The blob so far, as the bytes of a Thrift binary field.
  std::string bytes() const;
  // The blob, as the bytes of a Thrift binary field, without a copy; the writer is empty
  // afterwards and can start a new blob.
  std::string take();
  ConversionContext& context() { return m_context; }

 private:
  std::string m_buffer;  // the write buffer: octets point into it, its size is the capacity
  ConversionContext m_context;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
