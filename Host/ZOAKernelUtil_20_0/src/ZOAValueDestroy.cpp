#include "ZOA/ZOAValueDestroy.h"

#include <unicode/unistr.h>

#include <cstdlib>
#include <cstring>

#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOASequenceUtil.h"

namespace ZOA {

namespace {

unsigned char* bytes(void* p) { return static_cast<unsigned char*>(p); }

uint64_t alignUp(uint64_t offset, uint32_t alignment) {
  return alignment <= 1 ? offset : (offset + alignment - 1) / alignment * alignment;
}

// Destroys members laid out back to back from `base`, each at the next multiple of its
// alignment, starting at `offset`; returns the offset after the last one.
uint64_t destroyMembers(const std::vector<ZOATypeCode_20_0::Member>& members, unsigned char* base,
                        uint64_t offset) {
  for (const ZOATypeCode_20_0::Member& m : members) {
    const ZOABinaryBridgeData& bd = m.type->bridgeData();
    offset = alignUp(offset, bd.alignment);
    destroyValue(m.type, base + offset);
    offset += bd.size;
  }
  return offset;
}

// True for types whose values hold no pointer, reference or object: destroying them is
// a no-op, so a sequence of a million numbers need not be walked element by element.
bool ownsNothing(const ZOATypeCode_20_0* type, int depth = 0) {
  if (depth > 64) return false;  // deep nesting: walk it rather than recurse further here
  switch (type->getKind()) {
    case tk_int8: case tk_uint8: case tk_int16: case tk_uint16: case tk_int32: case tk_uint32:
    case tk_int64: case tk_uint64: case tk_real32: case tk_real64: case tk_char: case tk_wchar:
    case tk_bool: case tk_uchar: case tk_enum: case tk_void:
      return true;
    case tk_structure:
      for (const ZOATypeCode_20_0::Member& m : type->members()) {
        if (!ownsNothing(m.type, depth + 1)) return false;
      }
      return true;
    case tk_array:
      return type->getContentType() && ownsNothing(type->getContentType(), depth + 1);
    default:
      return false;
  }
}

void destroyEach(const ZOATypeCode_20_0* elementType, unsigned char* first, uint64_t count) {
  if (ownsNothing(elementType)) return;
  const uint64_t stride = elementType->bridgeData().size;
  for (uint64_t i = 0; i < count; ++i) destroyValue(elementType, first + i * stride);
}

// A UString that was never constructed (fresh zero-filled memory) has no object to
// destroy: a live one always starts with its vtable pointer.
bool allZero(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

void destroyString(ZOAString& s) {
  ZOA_FreeMem_20_0(s.text, 0);
  s.text = nullptr;
  s.length = 0;
}

// Class data and the chain of nested records; iterative along the chain so that a long
// chain of nested exceptions cannot exhaust the stack.
void destroyException(ZOAExceptionRecord* record) {
  bool outermost = true;
  while (record) {
    if (record->classData) {
      if (record->typeCode) {
        uint64_t offset = 0;
        for (const ZOATypeCode_20_0* c : record->typeCode->getClassChain()) {
          offset = destroyMembers(c->members(), bytes(record->classData), offset);
        }
      }
      ZOA_FreeMem_20_0(record->classData, 0);
      record->classData = nullptr;
    }
    if (record->typeCode) {
      record->typeCode->releaseReference();
      record->typeCode = nullptr;
    }
    destroyString(record->text);
    ZOAExceptionRecord* nested = record->nested;
    record->nested = nullptr;
    if (!outermost) std::free(record);  // nested records come from the general heap
    outermost = false;
    record = nested;
  }
}

void destroyResult(ZOAResult_20_0* result) {
  bool outermost = true;
  while (result) {
    Sequence::freeSeqData_20_0(result->anys, getBuiltInTypeCode(tk_any));
    ZOAResult_20_0* chained = result->chained;
    result->chained = nullptr;
    if (!outermost) std::free(result);  // chained records come from the general heap
    outermost = false;
    result = chained;
  }
}

}  // namespace

void destroyElements(const ZOATypeCode_20_0* elementType, void* first, uint64_t count) {
  if (elementType && first) destroyEach(elementType, bytes(first), count);
}

void destroyValue(const ZOATypeCode_20_0* typeCode, void* value) {
  if (!typeCode || !value) return;
  switch (static_cast<TypeKind>(typeCode->getKind())) {
    case tk_string:
      destroyString(*static_cast<ZOAString*>(value));
      return;
    case tk_wstring: {
      ZOAWString& s = *static_cast<ZOAWString*>(value);
      ZOA_FreeMem_20_0(s.text, 0);
      s.text = nullptr;
      s.length = 0;
      return;
    }
    case tk_ustring: {
      static_assert(sizeof(icu::UnicodeString) == 64, "UString values are 64 bytes");
      if (!allZero(bytes(value), sizeof(icu::UnicodeString))) {
        // The qualified call skips virtual dispatch: the object is destroyed in place as
        // exactly the type that was constructed there.
        static_cast<icu::UnicodeString*>(value)->icu::UnicodeString::~UnicodeString();
        std::memset(value, 0, sizeof(icu::UnicodeString));
      }
      return;
    }
    case tk_typecode: {
      ZOATypeCode_20_0*& tc = *static_cast<ZOATypeCode_20_0**>(value);
      if (tc) tc->releaseReference();
      tc = nullptr;
      return;
    }
    case tk_any: {
      ZOAAny& any = *static_cast<ZOAAny*>(value);
      // Without a type the content cannot be taken apart; its block is still freed.
      if (any.typeCode && any.value) destroyValue(any.typeCode, any.value);
      ZOA_FreeMem_20_0(any.value, 0);
      any.value = nullptr;
      if (any.typeCode) any.typeCode->releaseReference();
      any.typeCode = nullptr;
      return;
    }
    case tk_sequence:
    case tk_vector:
      Sequence::freeSeqData_20_0(*static_cast<ZOASequence*>(value), typeCode->getContentType());
      return;
    case tk_array:
      destroyEach(typeCode->getContentType(), bytes(value), typeCode->getArrayLength());
      return;
    case tk_structure:
      destroyMembers(typeCode->members(), bytes(value), 0);
      return;
    case tk_result:
      destroyResult(static_cast<ZOAResult_20_0*>(value));
      return;
    case tk_exception:
      // The record names its own class; the type code given may be any exception type.
      destroyException(static_cast<ZOAExceptionRecord*>(value));
      return;
    case tk_interface: {
      ZOABinaryObject*& object = *static_cast<ZOABinaryObject**>(value);
      ZOABinaryObject* held = object;
      object = nullptr;
      if (held) held->releaseReference(held);
      return;
    }
    case tk_int8:
    case tk_uint8:
    case tk_int16:
    case tk_uint16:
    case tk_int32:
    case tk_uint32:
    case tk_int64:
    case tk_uint64:
    case tk_real32:
    case tk_real64:
    case tk_char:
    case tk_wchar:
    case tk_bool:
    case tk_uchar:
    case tk_enum:
    case tk_void:
      return;
    // Process-local kinds are not ZOABinary values; whatever they point to is not ours.
    case tk_null:
    case tk_pointer:
    case tk_map:
    case tk_union:
    case tk_fixed:
    case tk_valuebox:
    case tk_native:
      return;
  }
}

}  // namespace ZOA
