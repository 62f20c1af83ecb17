/*
 * Collects converted values in a string that the context writes into, then hands the bytes over by
 * copy (bytes) or by moving the storage out (take).
 */
#include "Marshal/BlobWriter.h"

#include "Marshal/ConverterDispatch.h"
#include "Marshal/OctetBuffer.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

BlobWriter::BlobWriter(ThriftRpcBridgeData* bridge) {
  m_context.bridgeRecord = bridge;
  m_context.octetString = &m_buffer;
}

BlobWriter::~BlobWriter() { releaseOctets(m_context); }

void BlobWriter::write(ZOATypeCode_20_0* typeCode, const void* value) {
  convertBinToRpc(m_context, typeCode, value);
}

std::string BlobWriter::bytes() const {
  if (m_context.octets == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(m_context.octets), m_context.octetidx);
}

std::string BlobWriter::take() {
  if (m_context.octets == nullptr) return std::string();
  // Trims spare capacity: 100 bytes written into a 256-byte buffer leave a 100-byte blob.
  m_buffer.resize(m_context.octetidx);
  std::string blob;
  blob.swap(m_buffer);
  // The storage now belongs to the returned string, so a stale octets pointer would let the next
  // write alter it.
  m_context.octets = nullptr;
  m_context.octetidx = 0;
  m_context.octetcap = 0;
  return blob;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
