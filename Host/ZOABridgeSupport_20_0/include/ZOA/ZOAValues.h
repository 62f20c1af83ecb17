#pragma once
// Helpers that read and build ZOABinary values in the host's layouts, for component
// authors, hosts and tests. Every buffer comes from the host allocator, so values
// built here are destroyed with ZOA_DestroyBinary like any other. Misuse (a size that
// does not match the type, an index out of range, a name the type lacks) raises
// ZOASystemException_20 with HostCodes::kInvalidArgument. Thread-safe as far as the
// value itself is not shared.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unicode/unistr.h>

#include "ZOA/Values/OwnedValue.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Values {

// Raises the misuse error (HostCodes::kInvalidArgument) with `text`.
[[noreturn]] void misuse(const std::string& text);

// String: the text is copied NUL-terminated; an empty text leaves length 0 and null.
// The previous text is freed.
void setString(ZOAString& value, const std::string& text);
std::string getString(const ZOAString& value);

// WString: UTF-16 code units followed by a 0 unit; empty leaves length 0 and null.
void setWString(ZOAWString& value, const std::u16string& text);
std::u16string getWString(const ZOAWString& value);

// UString: an icu::UnicodeString constructed in the value's 64 bytes. A slot whose 64
// bytes are all zero holds no object yet (a constructed one never does: its first
// member is the object's dispatch pointer), which is what ZOA_DestroyBinary relies on.
static_assert(sizeof(icu::UnicodeString) <= 64, "UString values are 64 bytes");
bool isUStringConstructed(const void* slot);
// The string in the slot, constructed empty first when the slot is zero-filled.
icu::UnicodeString& ustring(void* slot);
void setUString(void* slot, const icu::UnicodeString& text);
icu::UnicodeString getUString(const void* slot);  // empty for a zero-filled slot

// Any: releases the old content, then holds a counted reference to `type` and a
// zero-filled block of the type's size. Returns the content block.
void* setAny(ZOAAny& any, ZOATypeCode_20_0* type);
template <class T>
T& anyContent(ZOAAny& any);

// Sequence (and Vector): frees the old elements (of `elementType`), then allocates
// `count` zero-filled elements. Returns the first element (null for a count of 0).
void* allocSequence(ZOASequence& sequence, ZOATypeCode_20_0* elementType, int32_t count);
void* sequenceElement(const ZOASequence& sequence, const ZOATypeCode_20_0* elementType, int32_t index);
template <class T>
T& element(const ZOASequence& sequence, const ZOATypeCode_20_0* elementType, int32_t index);

// Where a member lies: its offset from the start of the structure or class data, and
// its type.
struct MemberSlot {
  size_t offset;
  const ZOATypeCode_20_0* type;
};
// A structure member: members in declaration order, each at the first offset that is a
// multiple of its type's alignment.
MemberSlot structureMember(const ZOATypeCode_20_0* structureType, const std::string& memberName);
template <class T>
T& member(void* structure, const ZOATypeCode_20_0* structureType, const std::string& memberName);

// Exceptions. The class chain of an exception class runs from the class below the root
// down to the class itself; its class data holds the chain's members in that order,
// aligned like structure members.
MemberSlot classDataMember(const ZOATypeCode_20_0* exceptionClass, const std::string& memberName);
// Fills the record as raised: a counted reference to the class, the text, and a fresh
// zero-filled class-data block of the class's classDataSize (at least 1 byte, so a
// raised record always has class data). The previous class, text and class data are
// released; the nested exception is left alone. Returns the class-data block.
void* raiseException(ZOAExceptionRecord& record, ZOATypeCode_20_0* exceptionClass, const std::string& text);
// A member of the raised exception's class data, by name.
template <class T>
T& classMember(ZOAExceptionRecord& record, const std::string& memberName);
// Raises the host system exception "ZOA.ZOASystemException" into the record: its code
// is the first 4 bytes of the class data.
void setSystemException(ZOAExceptionRecord& record, int32_t code, const std::string& text);
inline bool isRaised(const ZOAExceptionRecord& record) { return record.classData != nullptr; }
// The code of a raised system exception; 0 when the record is not raised or its class
// data has no room for a code.
int32_t systemExceptionCode(const ZOAExceptionRecord& record);
// Destroys everything the record owns and leaves it empty.
void clearException(ZOAExceptionRecord& record);

// Checks that a C++ type of `size` bytes can stand for a value of `type`.
void checkValueSize(const ZOATypeCode_20_0* type, size_t size, const char* what);

template <class T>
T& anyContent(ZOAAny& any) {
  if (!any.typeCode || !any.value) misuse("anyContent: the Any is empty");
  checkValueSize(any.typeCode, sizeof(T), "anyContent");
  return *static_cast<T*>(any.value);
}

template <class T>
T& element(const ZOASequence& sequence, const ZOATypeCode_20_0* elementType, int32_t index) {
  checkValueSize(elementType, sizeof(T), "element");
  return *static_cast<T*>(sequenceElement(sequence, elementType, index));
}

template <class T>
T& member(void* structure, const ZOATypeCode_20_0* structureType, const std::string& memberName) {
  MemberSlot slot = structureMember(structureType, memberName);
  checkValueSize(slot.type, sizeof(T), "member");
  return *reinterpret_cast<T*>(static_cast<unsigned char*>(structure) + slot.offset);
}

template <class T>
T& classMember(ZOAExceptionRecord& record, const std::string& memberName) {
  if (!record.typeCode || !record.classData) misuse("classMember: the exception record is not raised");
  MemberSlot slot = classDataMember(record.typeCode, memberName);
  checkValueSize(slot.type, sizeof(T), "classMember");
  return *reinterpret_cast<T*>(static_cast<unsigned char*>(record.classData) + slot.offset);
}

}  // namespace Values
}  // namespace ZOA
