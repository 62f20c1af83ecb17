#pragma once
// One invocation of a local object's method, as its bound callable sees it: typed
// access to the arguments and the return space, and the exception record to raise
// into. Every accessor checks the parameter index, the direction and that the C++
// type has the size of the parameter's type, and raises ZOASystemException_20
// (HostCodes::kInvalidArgument) otherwise, which the object turns into a raised
// system exception. A frame lives for one call on one thread.
//
//   [](ZOA::Component::CallFrame& f) { f.ret<int32_t>() = f.in<int32_t>(0) + f.in<int32_t>(1); }
#include <cstddef>
#include <cstdint>
#include <string>
#include <unicode/unistr.h>

#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Component {

class LocalObject;

class CallFrame {
 public:
  CallFrame(const LocalObject& object, const ZOATypeCode_20_0& interfaceType, int32_t methodIndex,
            void** args, void* returnSpace, ZOAExceptionRecord& exception);

  const LocalObject& object() const { return m_object; }
  const std::string& implementationName() const;
  const ZOATypeCode_20_0& interfaceType() const { return m_interface; }
  int32_t methodIndex() const { return m_method; }
  const std::string& methodName() const;

  uint32_t parameterCount() const { return m_parameterCount; }
  ZOATypeCode_20_0* parameterType(uint32_t index) const;
  int32_t parameterDirection(uint32_t index) const;
  // The value's address (an out value: the block the caller or the object allocated).
  void* argument(uint32_t index) const;

  // In and inout values.
  template <class T>
  const T& in(uint32_t index) const {
    return *static_cast<const T*>(access(index, sizeof(T), false));
  }
  // Out and inout values (for inout, holding the input until overwritten).
  template <class T>
  T& out(uint32_t index) const {
    return *static_cast<T*>(access(index, sizeof(T), true));
  }
  template <class T>
  T& inout(uint32_t index) const {
    return out<T>(index);
  }
  // Texts of String, WString and UString parameters.
  std::string string(uint32_t index) const;
  void setString(uint32_t index, const std::string& text) const;
  std::u16string wstring(uint32_t index) const;
  void setWString(uint32_t index, const std::u16string& text) const;
  icu::UnicodeString ustring(uint32_t index) const;
  void setUString(uint32_t index, const icu::UnicodeString& text) const;

  // The return value (the method's return type must not be Void).
  ZOATypeCode_20_0* returnType() const;
  void* returnSpace() const;
  template <class T>
  T& ret() const {
    return *static_cast<T*>(returnAccess(sizeof(T)));
  }
  void returnString(const std::string& text) const;
  void returnWString(const std::u16string& text) const;
  void returnUString(const icu::UnicodeString& text) const;

  // Raises an exception of `exceptionClass` with `text` into the caller's record and
  // returns its zero-filled class data for the callable to fill (ZOA::Values::classMember
  // finds members by name). The callable returns normally afterwards.
  void* raise(ZOATypeCode_20_0* exceptionClass, const std::string& text) const;
  ZOAExceptionRecord& exception() const { return m_exception; }
  bool raised() const { return m_exception.classData != nullptr; }

 private:
  void* access(uint32_t index, size_t size, bool write) const;
  void* typedAccess(uint32_t index, int32_t kind, bool write, const char* what) const;
  void* returnAccess(size_t size) const;
  void* typedReturn(int32_t kind, const char* what) const;

  const LocalObject& m_object;
  const ZOATypeCode_20_0& m_interface;
  const int32_t m_method;
  const uint32_t m_parameterCount;
  void** const m_args;
  void* const m_returnSpace;
  ZOAExceptionRecord& m_exception;
};

}  // namespace Component
}  // namespace ZOA
