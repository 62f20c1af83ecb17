#include "Marshal/BlobReader.h"

#include "Marshal/ConversionError.h"
#include "Marshal/ConverterDispatch.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

BlobReader::BlobReader(ThriftRpcBridgeData* bridge, const void* blob, size_t size) {
  if (size > UINT32_MAX) {
    raiseConversionError("ThriftRpcBridge: Malformed value blob: " + std::to_string(size) +
                         " bytes are more than a blob can hold");
  }
  m_context.bridgeRecord = bridge;
  // Readers never write through octets; the field is shared with the write direction.
  m_context.octets = static_cast<uint8_t*>(const_cast<void*>(blob));
  m_context.octetcap = static_cast<uint32_t>(size);
}

void BlobReader::read(ZOATypeCode_20_0* typeCode, void* value) {
  convertRpcToBin(m_context, typeCode, value);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
