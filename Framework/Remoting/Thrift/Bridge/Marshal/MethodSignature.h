#pragma once
// One method of an interface type code, as both invocations walk it: its parameters in
// declaration order, each with its type and direction, and its return type. The
// outgoing invocation (Client/ZOABinProxyInvoke.cpp) writes the values of the in and
// inout parameters and reads those of the out and inout ones; the incoming one
// (Server/RpcProxyInvoke.cpp) reads and writes the other way round. Both walk every
// parameter, since each one has a trace line, and convert those of the pass they make.
// Borrows the interface type code, which must outlive it; the type codes it hands out
// are the interface's. Never changed once built: threads may share one (a proxy keeps its
// methods' signatures in ProxyMethods).
#include <cstdint>
#include <string>

#include "Marshal/ConversionError.h"
#include "ZOA/TypeKind.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// The ZOABinary size of a value of `type` (the first member of its bridge data). Raises
// the conversion error of an unsupported type for a null type.
inline uint32_t valueSize(const ZOATypeCode_20_0* type) {
  if (type == nullptr) raiseConversionError("ThriftRpcBridge: Unsupported data type (null)");
  return ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(type)->size;
}

// A type's name as the trace lines show it; "(null)" for a null type.
inline const std::string& typeName(const ZOATypeCode_20_0* type) {
  static const std::string none("(null)");
  return type != nullptr ? type->getName() : none;
}

class MethodSignature {
 public:
  // Which values a walk converts: those that go to the callee (in, inout) or those that
  // come back from it (out, inout).
  enum class Pass { inputs, outputs };

  struct Parameter {
    uint32_t index;          // 0-based; the trace lines count from 1
    ZOATypeCode_20_0* type;  // may be null in a malformed definition
    int32_t direction;       // dir_in, dir_out or dir_inout
    bool converted;          // whether the walk's pass converts its value
  };

  // `method` must be a method index of `intf`. The first kKeptParameters parameters are
  // asked of the type code once, here, however many walks follow.
  MethodSignature(const ZOATypeCode_20_0& intf, uint32_t method)
      : m_intf(intf),
        m_method(method),
        m_count(intf.getParameterCount(method)),
        m_returnType(intf.getMethodReturnType(method)),
        m_hasReturn(m_returnType != nullptr && m_returnType->getKind() != tk_void) {
    for (uint32_t j = 0; j < m_count && j < kKeptParameters; ++j) {
      m_kept[j] = Kept{intf.getParameterType(method, j), intf.getParameterDirection(method, j)};
    }
  }

  uint32_t method() const { return m_method; }
  const std::string& name() const { return m_intf.getMethodName(m_method); }
  uint32_t parameterCount() const { return m_count; }
  const std::string& parameterName(uint32_t index) const {
    return m_intf.getParameterName(m_method, index);
  }
  // Null or of kind tk_void when the method returns nothing.
  ZOATypeCode_20_0* returnType() const { return m_returnType; }
  bool hasReturn() const { return m_hasReturn; }

  static bool isInput(int32_t direction) { return direction == dir_in || direction == dir_inout; }
  static bool isOutput(int32_t direction) { return direction == dir_out || direction == dir_inout; }

  // Calls visit(const Parameter&) for every parameter in declaration order, with
  // `converted` set for those whose values the pass carries.
  template <typename Visit>
  void walk(Pass pass, Visit&& visit) const {
    for (uint32_t j = 0; j < m_count; ++j) {
      const bool kept = j < kKeptParameters;
      const int32_t direction = kept ? m_kept[j].direction : m_intf.getParameterDirection(m_method, j);
      ZOATypeCode_20_0* type = kept ? m_kept[j].type : m_intf.getParameterType(m_method, j);
      const Parameter parameter{j, type, direction,
                                pass == Pass::inputs ? isInput(direction) : isOutput(direction)};
      visit(parameter);
    }
  }

 private:
  static constexpr uint32_t kKeptParameters = 8;
  struct Kept {
    ZOATypeCode_20_0* type = nullptr;
    int32_t direction = 0;
  };

  const ZOATypeCode_20_0& m_intf;
  const uint32_t m_method;
  const uint32_t m_count;
  ZOATypeCode_20_0* const m_returnType;
  const bool m_hasReturn;
  Kept m_kept[kKeptParameters];
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
