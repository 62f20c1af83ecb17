/*
 * Sets up the context for values inside a composite and walks a record's members with it. Each
 * nested context counts one level more than its outer one, which bounds the depth however the
 * composites are mixed. convertMembers aims the same context at one member after another, finding
 * each offset from where the previous conversion left bindata.
 */
#include "Marshal/NestedContext.h"

#include <string>

#include "Marshal/ConversionError.h"
#include "Marshal/ConverterTrace.h"
#include "ZOA/ZOABinary.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

NestedContext::NestedContext(ConversionContext& outer) : m_outer(outer), m_context(outer) {
  // An outer depth of 511 still passes and gives 512; an outer depth of 512 raises.
  if (outer.depth >= kMaxNestingDepth) {
    raiseConversionError("ThriftRpcBridge: values are nested deeper than " +
                         std::to_string(kMaxNestingDepth) + " levels");
  }
  m_context.depth = outer.depth + 1;
}

void NestedContext::target(ZOATypeCode_20_0* typeCode, void* value) {
  ThriftRpc::target(m_context, typeCode, value);
}

bool NestedContext::convertMembers(Direction direction, const ZOATypeCode_20_0* record,
                                   uint8_t* base, uint32_t size) {
  for (uint32_t i = 0; i < record->getMemberCount(); ++i) {
    ZOATypeCode_20_0* type = record->getMemberType(i);
    if (type == nullptr) {
      raiseConversionError("ThriftRpcBridge: Unsupported data type " + typeNameOf(type));
    }
    const ZOABinaryBridgeData& layout = *ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(type);
    const uint64_t alignment = layout.alignment < 1 ? 1 : layout.alignment;
    uint64_t offset = static_cast<uint64_t>(static_cast<uint8_t*>(m_context.bindata) - base);
    // Rounds up to the next multiple: offset 5 at alignment 4 becomes 8, and 8 stays 8.
    offset = (offset + alignment - 1) / alignment * alignment;
    if (offset + layout.size > size) return false;
    target(type, &layout, base + offset);
    dispatch(direction, m_context);
  }
  return true;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
