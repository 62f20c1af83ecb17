#pragma once
// The built-in type codes: made once, at first use, from a bootstrap document, and shared
// by every cache of the process. Thread-safe: immutable after construction.
#include <array>
#include <string>
#include <vector>

#include "TypeCodeDeleter.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {

class BuiltInTypes {
 public:
  static const BuiltInTypes& instance();

  BuiltInTypes();
  BuiltInTypes(const BuiltInTypes&) = delete;
  BuiltInTypes& operator=(const BuiltInTypes&) = delete;

  const std::vector<OwnedTypeCode>& all() const { return m_types; }
  ZOATypeCode_20_0* byName(const std::string& name) const;  // null when not built in
  // The fixed type of a kind (numbers, characters, Bool, texts, Any, TypeCode, Void).
  ZOATypeCode_20_0* byKind(int32_t kind) const;

  ZOATypeCode_20_0* string() const { return m_string; }
  ZOATypeCode_20_0* typeCode() const { return m_typeCode; }
  ZOATypeCode_20_0* anySequence() const { return m_anySequence; }
  ZOATypeCode_20_0* result() const { return m_result; }
  ZOATypeCode_20_0* exception() const { return m_exception; }
  ZOATypeCode_20_0* systemException() const { return m_systemException; }

 private:
  std::vector<OwnedTypeCode> m_types;
  std::array<ZOATypeCode_20_0*, kTypeKindCount> m_byKind{};
  ZOATypeCode_20_0* m_string = nullptr;
  ZOATypeCode_20_0* m_typeCode = nullptr;
  ZOATypeCode_20_0* m_anySequence = nullptr;
  ZOATypeCode_20_0* m_result = nullptr;
  ZOATypeCode_20_0* m_exception = nullptr;
  ZOATypeCode_20_0* m_systemException = nullptr;
};

}  // namespace ZOA
