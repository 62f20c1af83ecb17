/*
 * Gives a component method checked access to one call: its arguments, its return space and its
 * exception record. The typed accessors first compare the type kind, then go through access or
 * returnAccess, which check direction or presence and the value size before a raw pointer is
 * handed out. Misuse is raised as a C++ exception, which LocalObject::invokeOp turns into a raised
 * record. The frame works directly on the caller's memory, so it must not be used after the call
 * has ended.
 */
#include "ZOA/Component/CallFrame.h"

#include "ZOA/Component/LocalObject.h"
#include "ZOA/ZOAValues.h"

namespace ZOA {
namespace Component {

namespace {

const char* directionName(int32_t direction) {
  switch (direction) {
    case dir_in: return "in";
    case dir_out: return "out";
    case dir_inout: return "inout";
  }
  return "unknown-direction";
}

}  // namespace

// The method index must already lie inside the interface, since the parameter count is looked up
// here without a check. LocalObject::dispatch checks it before it builds a frame.
CallFrame::CallFrame(const LocalObject& object, const ZOATypeCode_20_0& interfaceType, int32_t methodIndex,
                     void** args, void* returnSpace, ZOAExceptionRecord& exception)
    : m_object(object),
      m_interface(interfaceType),
      m_method(methodIndex),
      m_parameterCount(interfaceType.getParameterCount(static_cast<uint32_t>(methodIndex))),
      m_args(args),
      m_returnSpace(returnSpace),
      m_exception(exception) {}

const std::string& CallFrame::implementationName() const { return m_object.implementationName(); }

const std::string& CallFrame::methodName() const {
  return m_interface.getMethodName(static_cast<uint32_t>(m_method));
}

ZOATypeCode_20_0* CallFrame::parameterType(uint32_t index) const {
  if (index >= m_parameterCount) {
    Values::misuse(methodName() + ": parameter " + std::to_string(index) + " does not exist (" +
                   std::to_string(m_parameterCount) + " parameters)");
  }
  return m_interface.getParameterType(static_cast<uint32_t>(m_method), index);
}

int32_t CallFrame::parameterDirection(uint32_t index) const {
  parameterType(index);  // checks the index
  return m_interface.getParameterDirection(static_cast<uint32_t>(m_method), index);
}

// Only the index is checked here; direction and size are left to the caller, unlike in access.
void* CallFrame::argument(uint32_t index) const {
  parameterType(index);
  return m_args[index];
}

void* CallFrame::access(uint32_t index, size_t size, bool write) const {
  ZOATypeCode_20_0* type = parameterType(index);
  int32_t direction = parameterDirection(index);
  // An inout parameter passes both ways, an in parameter fails for writing, and an out parameter
  // fails for reading.
  bool allowed = write ? direction != dir_in : direction != dir_out;
  if (!allowed) {
    Values::misuse(methodName() + ": parameter " + std::to_string(index) + " is " + directionName(direction) +
                   ", it cannot be " + (write ? "written" : "read"));
  }
  // The temporary text lives until the end of this full expression, so its c_str pointer is valid
  // throughout the check.
  Values::checkValueSize(type, size, (methodName() + ": parameter " + std::to_string(index)).c_str());
  return m_args[index];
}

void* CallFrame::typedAccess(uint32_t index, int32_t kind, bool write, const char* what) const {
  ZOATypeCode_20_0* type = parameterType(index);
  // The kind is compared because callers cast the result to a fixed layout, and two different
  // kinds could have the same size.
  if (type->getKind() != kind) {
    Values::misuse(methodName() + ": parameter " + std::to_string(index) + " is of type " + type->getName() +
                   ", not a " + what);
  }
  // The type's own size is passed, so the size check in access always holds and the direction
  // check is what still matters.
  return access(index, type->bridgeData().size, write);
}

std::string CallFrame::string(uint32_t index) const {
  return Values::getString(*static_cast<const ZOAString*>(typedAccess(index, tk_string, false, "String")));
}

void CallFrame::setString(uint32_t index, const std::string& text) const {
  Values::setString(*static_cast<ZOAString*>(typedAccess(index, tk_string, true, "String")), text);
}

std::u16string CallFrame::wstring(uint32_t index) const {
  return Values::getWString(*static_cast<const ZOAWString*>(typedAccess(index, tk_wstring, false, "WString")));
}

void CallFrame::setWString(uint32_t index, const std::u16string& text) const {
  Values::setWString(*static_cast<ZOAWString*>(typedAccess(index, tk_wstring, true, "WString")), text);
}

icu::UnicodeString CallFrame::ustring(uint32_t index) const {
  return Values::getUString(typedAccess(index, tk_ustring, false, "UString"));
}

void CallFrame::setUString(uint32_t index, const icu::UnicodeString& text) const {
  Values::setUString(typedAccess(index, tk_ustring, true, "UString"), text);
}

ZOATypeCode_20_0* CallFrame::returnType() const {
  return m_interface.getMethodReturnType(static_cast<uint32_t>(m_method));
}

void* CallFrame::returnSpace() const { return m_returnSpace; }

void* CallFrame::returnAccess(size_t size) const {
  ZOATypeCode_20_0* type = returnType();
  // A method without a return type, one of kind void and a call without return space are refused
  // alike.
  if (!type || type->getKind() == tk_void || !m_returnSpace) {
    Values::misuse(methodName() + " returns no value");
  }
  Values::checkValueSize(type, size, (methodName() + ": return value").c_str());
  return m_returnSpace;
}

void* CallFrame::typedReturn(int32_t kind, const char* what) const {
  ZOATypeCode_20_0* type = returnType();
  // The type is tested for null before its size is read for returnAccess.
  if (!type || type->getKind() != kind) {
    Values::misuse(methodName() + " does not return a " + what);
  }
  return returnAccess(type->bridgeData().size);
}

void CallFrame::returnString(const std::string& text) const {
  Values::setString(*static_cast<ZOAString*>(typedReturn(tk_string, "String")), text);
}

void CallFrame::returnWString(const std::u16string& text) const {
  Values::setWString(*static_cast<ZOAWString*>(typedReturn(tk_wstring, "WString")), text);
}

void CallFrame::returnUString(const icu::UnicodeString& text) const {
  Values::setUString(typedReturn(tk_ustring, "UString"), text);
}

// Fills the caller's record and returns the class-data block for further members. No C++ exception
// is thrown on success, so the component method goes on running and has to return by itself.
void* CallFrame::raise(ZOATypeCode_20_0* exceptionClass, const std::string& text) const {
  return Values::raiseException(m_exception, exceptionClass, text);
}

}  // namespace Component
}  // namespace ZOA
