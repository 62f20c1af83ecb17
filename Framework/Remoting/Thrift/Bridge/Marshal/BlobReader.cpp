/*
 * Decodes the values of a received blob one after another through a single conversion context,
 * whose octetidx is the read position shared by both ways of reading. One way hands each value to
 * the bridge's conversion tables, the other returns a pointer into the blob itself. When the
 * second declines with null, the position has not moved, so the caller can still read the same
 * value the first way.
 */
#include "Marshal/BlobReader.h"

#include <cstddef>

#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/CompositeConverters.h"
#include "Marshal/ConversionError.h"
#include "Marshal/ConverterDispatch.h"
#include "Marshal/ConverterTrace.h"
#include "Marshal/ReadCursor.h"
#include "ZOA/TypeKind.h"
#include "ZOA/ZOABinary.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

BlobReader::BlobReader(ThriftRpcBridgeData* bridge, const void* blob, size_t size) {
  // octetcap has 32 bits, so the cast below would otherwise take a blob of 2^32 + 8 bytes for one
  // of 8.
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

const void* BlobReader::viewInPlace(ZOATypeCode_20_0* typeCode) {
  if (typeCode == nullptr || typeCode->getKind() != tk_array || tcOn()) return nullptr;
  const ZOATypeCode_20_0* element = typeCode->getContentType();
  if (element == nullptr || element->getKind() != tk_real64) return nullptr;
  const ThriftRpcBridgeData* bridge = m_context.bridgeRecord;
  // Another converter in this table slot could give the bytes another meaning, whereas
  // ArrayRpcToBin copies Real64 elements unchanged.
  if (bridge == nullptr || bridge->rpcToBin[tk_array] != &ArrayRpcToBin) return nullptr;
  const auto* layout = ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(typeCode);
  const uint64_t bytes = uint64_t{typeCode->getArrayLength()} * sizeof(double);
  // Three elements need a layout of exactly 24 bytes; empty arrays and layouts with extra bytes
  // are left to read().
  if (layout == nullptr || bytes == 0 || layout->size != bytes) return nullptr;
  if (m_context.octetidx > m_context.octetcap) return nullptr;
  const uint8_t* at = m_context.octets + m_context.octetidx;
  if (reinterpret_cast<uintptr_t>(at) % alignof(std::max_align_t) != 0) return nullptr;
  // What read() checks and charges before and while it copies the elements.
  if (m_context.depth == 0) ReadCursor(m_context).admitValue(typeCode, 0, nullptr);
  return ReadCursor(m_context).take(bytes);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
