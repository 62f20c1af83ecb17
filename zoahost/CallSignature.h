#pragma once
// One method of the interface that zoahost call calls: found by name or by index, with
// what the call needs of its parameters. Holds a reference on the interface's type code;
// the type code is immutable, so the object may be read from any thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ZOA/ZOATypeCode_20_0.h"

namespace zoahost {

class CallSignature {
 public:
  // The method named `method`, or of that index from 0; raises UsageError naming the
  // interface's methods when there is none.
  CallSignature(const ZOA::TypeCodeRef& interfaceType, const std::string& method);

  int32_t index() const { return static_cast<int32_t>(m_index); }
  uint32_t count() const { return m_type->getParameterCount(m_index); }
  int32_t direction(uint32_t p) const { return m_type->getParameterDirection(m_index, p); }
  ZOA::ZOATypeCode_20_0* parameterType(uint32_t p) const { return m_type->getParameterType(m_index, p); }
  const std::string& parameterName(uint32_t p) const { return m_type->getParameterName(m_index, p); }
  ZOA::ZOATypeCode_20_0* returnType() const { return m_type->getMethodReturnType(m_index); }
  bool returnsValue() const;
  // The in and inout parameters, the ones a call passes values for.
  size_t inputCount() const;
  // "Int32 divide(Int32 dividend, Int32 divisor, out Int32 remainder)".
  std::string text() const;
  // "expected 2 arguments (in and inout), got 1: Int32 add(Int32 a, Int32 b)".
  std::string countMessage(size_t given) const;

 private:
  ZOA::TypeCodeRef m_type;
  uint32_t m_index = 0;
};

}  // namespace zoahost
