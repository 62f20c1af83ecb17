#include "Marshal/NestedContext.h"

#include <string>

#include "Marshal/ConversionError.h"
#include "ZOA/ZOABinary.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

NestedContext::NestedContext(ConversionContext& outer) : m_outer(outer), m_context(outer) {
  if (outer.depth >= kMaxNestingDepth) {
    raiseConversionError("ThriftRpcBridge: values are nested deeper than " +
                         std::to_string(kMaxNestingDepth) + " levels");
  }
  m_context.depth = outer.depth + 1;
}

void NestedContext::target(ZOATypeCode_20_0* typeCode, void* value) {
  m_context.typeCode = typeCode;
  m_context.layout =
      typeCode == nullptr ? nullptr : ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(typeCode);
  m_context.bindata = value;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
