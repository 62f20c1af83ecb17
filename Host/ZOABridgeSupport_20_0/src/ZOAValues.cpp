/*
 * Builds, reads and replaces values in the host's binary layouts. The setters follow one pattern:
 * check the input, allocate the new content, and only then release the old content and store the
 * new, so a failed allocation leaves the value as it was. Member lookups compute offsets by
 * walking the type code, and the templates in the header add them to a base address. Exception
 * records are filled through raiseWithData, which both raising functions share.
 */
#include "ZOA/ZOAValues.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "ZOA/HostMemory.h"
#include "ZOA/HostResultCodes.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOASequenceUtil.h"

namespace ZOA {
namespace Values {

namespace {

void* allocZero(size_t size) {
  void* block = ZOA_AllocMemZero_20_0(size, 0);
  if (!block) throw std::bad_alloc();
  return block;
}

size_t alignUp(size_t offset, uint32_t alignment) {
  // An alignment of 0 would divide by zero below, and 1 changes nothing. Otherwise offset 5 with
  // alignment 4 gives (5 + 3) / 4 * 4 = 8, while offset 8 stays 8.
  if (alignment <= 1) return offset;
  return (offset + alignment - 1) / alignment * alignment;
}

const std::string& typeName(const ZOATypeCode_20_0* type) {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string none = "(no type)";
  return type ? type->getName() : none;
}

}  // namespace

void misuse(const std::string& text) { raiseSystemException(HostCodes::kInvalidArgument, text); }

void checkValueSize(const ZOATypeCode_20_0* type, size_t size, const char* what) {
  if (!type) misuse(std::string(what) + ": no type code");
  // The sizes must be equal; a smaller C++ type is refused too. Equal size does not prove that the
  // layouts match, which remains the caller's duty.
  if (type->bridgeData().size != size) {
    misuse(std::string(what) + ": a value of " + type->getName() + " has " +
           std::to_string(type->bridgeData().size) + " bytes, the C++ type " + std::to_string(size));
  }
}

void setString(ZOAString& value, const std::string& text) {
  // One below the int32_t maximum leaves room for the terminator, which is not counted in the
  // length.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1)) {
    misuse("setString: a text of " + std::to_string(text.size()) + " bytes does not fit a String");
  }
  char* copy = nullptr;
  if (!text.empty()) {
    copy = static_cast<char*>(ZOA_AllocMem_20_0(text.size() + 1, 0));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
  }
  ZOA_FreeMem_20_0(value.text, 0);
  value.text = copy;
  value.length = static_cast<int32_t>(text.size());
}

std::string getString(const ZOAString& value) {
  // A negative length reads as empty. Otherwise the length decides where the text ends, so zero
  // bytes inside it are kept.
  if (!value.text || value.length < 1) return std::string();
  return std::string(value.text, static_cast<size_t>(value.length));
}

void setWString(ZOAWString& value, const std::u16string& text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 1)) {
    misuse("setWString: a text of " + std::to_string(text.size()) + " code units does not fit a WString");
  }
  char16_t* copy = nullptr;
  if (!text.empty()) {
    // Sizes are in bytes here: three code units need (3 + 1) * 2 = 8 bytes.
    copy = static_cast<char16_t*>(ZOA_AllocMem_20_0((text.size() + 1) * sizeof(char16_t), 0));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size() * sizeof(char16_t));
    copy[text.size()] = u'\0';
  }
  ZOA_FreeMem_20_0(value.text, 0);
  value.text = copy;
  value.length = static_cast<int32_t>(text.size());
}

std::u16string getWString(const ZOAWString& value) {
  if (!value.text || value.length < 1) return std::u16string();
  return std::u16string(value.text, static_cast<size_t>(value.length));
}

bool isUStringConstructed(const void* slot) {
  const unsigned char* bytes = static_cast<const unsigned char*>(slot);
  // Only the bytes of the string object are looked at, not the rest of the 64-byte slot.
  for (size_t i = 0; i < sizeof(icu::UnicodeString); ++i) {
    if (bytes[i] != 0) return true;
  }
  return false;
}

icu::UnicodeString& ustring(void* slot) {
  if (!isUStringConstructed(slot)) return *::new (slot) icu::UnicodeString();
  // The slot arrives as raw memory, so std::launder is needed to reach the object that was
  // constructed there earlier.
  return *std::launder(static_cast<icu::UnicodeString*>(slot));
}

// Assigning to the existing object lets it manage its old buffer, which constructing a new one
// over it would lose.
void setUString(void* slot, const icu::UnicodeString& text) { ustring(slot) = text; }

icu::UnicodeString getUString(const void* slot) {
  if (!isUStringConstructed(slot)) return icu::UnicodeString();
  return *std::launder(static_cast<const icu::UnicodeString*>(slot));
}

void* setAny(ZOAAny& any, ZOATypeCode_20_0* type) {
  if (!type) misuse("setAny: no type code");
  // At least one byte is requested, so the content pointer is not null even for a type of size 0;
  // anyContent takes a null value for an empty Any.
  void* content = allocZero(std::max<size_t>(type->bridgeData().size, 1));
  ZOA_DestroyBinary(getBuiltInTypeCode(tk_any), &any);
  type->addReference();
  any.typeCode = type;
  any.value = content;
  return content;
}

void* allocSequence(ZOASequence& sequence, ZOATypeCode_20_0* elementType, int32_t count) {
  if (!elementType) misuse("allocSequence: no element type");
  if (count < 0) misuse("allocSequence: negative count " + std::to_string(count));
  // count < 2^31 and size < 2^32: the product fits in 64 bits.
  size_t bytes = static_cast<size_t>(count) * elementType->bridgeData().size;
  // Three elements of 16 bytes take 48 bytes. Five elements of size 0 still get one byte, because
  // sequenceElement refuses a sequence whose data is null.
  void* data = count > 0 ? allocZero(std::max<size_t>(bytes, 1)) : nullptr;
  // The old elements are destroyed as `elementType`, so a sequence that is not empty must already
  // hold elements of that type. The new count and data are stored only afterwards.
  Sequence::freeSeqData_20_0(sequence, elementType);
  sequence.count = count;
  sequence.data = data;
  return data;
}

void* sequenceElement(const ZOASequence& sequence, const ZOATypeCode_20_0* elementType, int32_t index) {
  if (!elementType) misuse("sequenceElement: no element type");
  if (index < 0 || index >= sequence.count || !sequence.data) {
    misuse("sequenceElement: index " + std::to_string(index) + " outside a sequence of " +
           std::to_string(sequence.count) + " elements");
  }
  // Elements lie without gaps: index 2 of 24-byte elements starts at byte 48.
  return static_cast<unsigned char*>(sequence.data) +
         static_cast<size_t>(index) * elementType->bridgeData().size;
}

MemberSlot structureMember(const ZOATypeCode_20_0* structureType, const std::string& memberName) {
  if (!structureType || structureType->getKind() != tk_structure) {
    misuse("structureMember: " + typeName(structureType) + " is not a structure");
  }
  size_t offset = 0;
  for (uint32_t i = 0; i < structureType->getMemberCount(); ++i) {
    const ZOATypeCode_20_0* type = structureType->getMemberType(i);
    // Members of size and alignment 4, 8 and 2 land at offsets 0, 8 and 16: after the first the
    // offset is 4, which is rounded up to 8 for the second.
    offset = alignUp(offset, type->bridgeData().alignment);
    if (structureType->getMemberName(i) == memberName) {
      // Guards against a type code whose members add up to more than its stated size; the returned
      // slot would otherwise reach past the structure.
      if (offset + type->bridgeData().size > structureType->bridgeData().size) {
        misuse("structureMember: member " + memberName + " lies outside " + structureType->getName());
      }
      return MemberSlot{offset, type};
    }
    offset += type->bridgeData().size;
  }
  misuse("structureMember: " + structureType->getName() + " has no member " + memberName);
}

MemberSlot classDataMember(const ZOATypeCode_20_0* exceptionClass, const std::string& memberName) {
  if (!exceptionClass || exceptionClass->getKind() != tk_exception) {
    misuse("classDataMember: " + typeName(exceptionClass) + " is not an exception class");
  }
  size_t offset = 0;
  // The offset runs on from class to class and does not restart. A 4-byte member in the upper
  // class and an 8-byte aligned one in the class below lie at 0 and 8. If two classes declare the
  // same name, the one nearer the root is found.
  for (const ZOATypeCode_20_0* cls : exceptionClass->getClassChain()) {
    for (uint32_t i = 0; i < cls->getMemberCount(); ++i) {
      const ZOATypeCode_20_0* type = cls->getMemberType(i);
      offset = alignUp(offset, type->bridgeData().alignment);
      if (cls->getMemberName(i) == memberName) {
        // The limit is the class data of the requested class, which covers the whole chain, and
        // not that of the class declaring the member.
        if (offset + type->bridgeData().size > exceptionClass->bridgeData().classDataSize) {
          misuse("classDataMember: member " + memberName + " lies outside the class data of " +
                 exceptionClass->getName());
        }
        return MemberSlot{offset, type};
      }
      offset += type->bridgeData().size;
    }
  }
  misuse("classDataMember: " + exceptionClass->getName() + " has no member " + memberName);
}

namespace {

// raiseException with a class-data block of at least `minDataSize` bytes.
void* raiseWithData(ZOAExceptionRecord& record, ZOATypeCode_20_0* exceptionClass, const std::string& text,
                    size_t minDataSize) {
  if (!exceptionClass || exceptionClass->getKind() != tk_exception) {
    misuse("raiseException: " + typeName(exceptionClass) + " is not an exception class");
  }
  // The larger size wins: a class that declares 0 bytes gets 4 when setSystemException asks for
  // room for its code.
  void* data = allocZero(std::max<size_t>(exceptionClass->bridgeData().classDataSize, minDataSize));
  ZOAString newText{0, 0, nullptr};
  try {
    // The text is copied while the record is still untouched, so on failure only the fresh data
    // block has to be freed.
    setString(newText, text);
  } catch (...) {
    ZOA_FreeMem_20_0(data, 0);
    throw;
  }
  // Nothing below can fail: the record changes all at once.
  exceptionClass->addReference();
  // The new class was referenced first, so raising the same class again cannot drop its last
  // reference in between.
  if (record.typeCode) record.typeCode->releaseReference();
  record.typeCode = exceptionClass;
  ZOA_FreeMem_20_0(record.text.text, 0);
  // The text buffer passes to the record here and must not be freed through newText as well.
  record.text = newText;
  ZOA_FreeMem_20_0(record.classData, 0);
  record.classData = data;
  return data;
}

}  // namespace

void* raiseException(ZOAExceptionRecord& record, ZOATypeCode_20_0* exceptionClass, const std::string& text) {
  return raiseWithData(record, exceptionClass, text, 1);
}

void setSystemException(ZOAExceptionRecord& record, int32_t code, const std::string& text) {
  // The code is the first 4 bytes of the class data, whatever else the class declares.
  void* data = raiseWithData(record, getTC_ZOA_ZOASystemException_20_0(), text, sizeof(int32_t));
  // Copying bytes avoids any demand on the type or alignment of the block.
  std::memcpy(data, &code, sizeof(code));
}

int32_t systemExceptionCode(const ZOAExceptionRecord& record) {
  if (!record.classData || !record.typeCode) return 0;
  // Only a class whose data has room for a code is read; a smaller block is not a
  // system exception's.
  if (record.typeCode != getTC_ZOA_ZOASystemException_20_0() &&
      record.typeCode->bridgeData().classDataSize < sizeof(int32_t)) {
    return 0;
  }
  int32_t code = 0;
  std::memcpy(&code, record.classData, sizeof(code));
  return code;
}

void clearException(ZOAExceptionRecord& record) {
  // The root exception type is used whatever class was raised. Unlike raiseException, this also
  // frees the nested exception.
  ZOA_DestroyBinary(getTC_ZOA_ZOAException_20_0(), &record);
}

}  // namespace Values
}  // namespace ZOA
