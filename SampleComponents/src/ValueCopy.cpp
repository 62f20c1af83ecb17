/*
 * Makes deep copies of bridge values, guided by their type codes. copyValue first lets copyable
 * walk the type, so that a type with an unsupported part is refused before anything is written;
 * copyChecked then walks type and value together. Strings and sequences get memory of their own,
 * objects and type codes one more reference, and plain kinds are copied as bytes. The target must
 * start as the type's empty value, since empty sequences are skipped and held pointers are
 * overwritten without a release.
 */
#include "ValueCopy.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ZOA/ZOABinary.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOAValues.h"

namespace zoasamples {

namespace {

using ZOA::ZOATypeCode_20_0;

bool copyable(const ZOATypeCode_20_0* type, std::vector<const ZOATypeCode_20_0*>& enclosing);

// Whether copyValue knows the kind of a type, members and elements included.
bool copyableParts(const ZOATypeCode_20_0* type, std::vector<const ZOATypeCode_20_0*>& enclosing) {
  switch (type->getKind()) {
    case ZOA::tk_int8:
    case ZOA::tk_uint8:
    case ZOA::tk_int16:
    case ZOA::tk_uint16:
    case ZOA::tk_int32:
    case ZOA::tk_uint32:
    case ZOA::tk_int64:
    case ZOA::tk_uint64:
    case ZOA::tk_real32:
    case ZOA::tk_real64:
    case ZOA::tk_char:
    case ZOA::tk_wchar:
    case ZOA::tk_bool:
    case ZOA::tk_uchar:
    case ZOA::tk_enum:
    case ZOA::tk_string:
    case ZOA::tk_wstring:
    case ZOA::tk_ustring:
    case ZOA::tk_typecode:
    case ZOA::tk_interface:
    case ZOA::tk_any:  // the content is checked when it is copied
      return true;
    case ZOA::tk_sequence:
    case ZOA::tk_vector:
    case ZOA::tk_array:
      return copyable(type->getContentType(), enclosing);
    case ZOA::tk_structure:
      for (uint32_t i = 0; i < type->getMemberCount(); ++i) {
        if (!copyable(type->getMemberType(i), enclosing)) return false;
      }
      return true;
    // A type that contains one of these is refused as a whole: one tk_map member makes the entire
    // structure uncopyable.
    case ZOA::tk_null:
    case ZOA::tk_void:
    case ZOA::tk_pointer:
    case ZOA::tk_result:
    case ZOA::tk_map:
    case ZOA::tk_union:
    case ZOA::tk_exception:
    case ZOA::tk_fixed:
    case ZOA::tk_valuebox:
    case ZOA::tk_native:
      return false;
  }
  return false;
}

// `enclosing` holds the types whose check is under way further up. A type met again there
// contains itself (a Sequence of itself, a structure with a Sequence of itself); it is
// copyable when the rest of it is, since every value of it is finite, and checking it
// again would only come back here.
bool copyable(const ZOATypeCode_20_0* type, std::vector<const ZOATypeCode_20_0*>& enclosing) {
  if (type == nullptr) return false;
  // For a structure S with a Sequence of S, the path is S, then the Sequence, and the second S
  // ends the walk here with true. Types are compared by address.
  if (std::find(enclosing.begin(), enclosing.end(), type) != enclosing.end()) return true;
  // Bounds the recursion for types nested very deeply without meeting the same type object again.
  if (enclosing.size() > 256) return false;
  enclosing.push_back(type);
  const bool known = copyableParts(type, enclosing);
  // The list holds the current path, not all types seen: a second member of the same type is
  // checked anew instead of passing as a recursion.
  enclosing.pop_back();
  return known;
}

bool copyable(const ZOATypeCode_20_0* type) {
  std::vector<const ZOATypeCode_20_0*> enclosing;
  return copyable(type, enclosing);
}

// Kinds whose values are their bytes alone (no owned memory, no references): a run of
// them is copied in one piece.
bool plainKind(int32_t kind) {
  // Structures are not plain even if all their members are numbers, so a sequence of them is
  // copied element by element.
  switch (kind) {
    case ZOA::tk_int8:
    case ZOA::tk_uint8:
    case ZOA::tk_int16:
    case ZOA::tk_uint16:
    case ZOA::tk_int32:
    case ZOA::tk_uint32:
    case ZOA::tk_int64:
    case ZOA::tk_uint64:
    case ZOA::tk_real32:
    case ZOA::tk_real64:
    case ZOA::tk_char:
    case ZOA::tk_wchar:
    case ZOA::tk_bool:
    case ZOA::tk_uchar:
    case ZOA::tk_enum:
      return true;
    default:
      return false;
  }
}

// Copies a value whose type passed copyable().
void copyChecked(const ZOATypeCode_20_0* type, const void* from, void* to) {
  const uint32_t size = type->bridgeData().size;
  switch (type->getKind()) {
    case ZOA::tk_string:
      ZOA::Values::setString(*static_cast<ZOAString*>(to),
                             ZOA::Values::getString(*static_cast<const ZOAString*>(from)));
      return;
    case ZOA::tk_wstring:
      ZOA::Values::setWString(*static_cast<ZOAWString*>(to),
                              ZOA::Values::getWString(*static_cast<const ZOAWString*>(from)));
      return;
    case ZOA::tk_ustring:
      ZOA::Values::setUString(to, ZOA::Values::getUString(from));
      return;
    case ZOA::tk_typecode: {
      ZOATypeCode_20_0* held = *static_cast<ZOATypeCode_20_0* const*>(from);
      // Source and copy each release the type code one day, so the copy needs a reference of its
      // own; a null is copied as null.
      if (held != nullptr) held->addReference();
      *static_cast<ZOATypeCode_20_0**>(to) = held;
      return;
    }
    case ZOA::tk_interface: {
      ZOABinaryObject* object = *static_cast<ZOABinaryObject* const*>(from);
      if (object != nullptr) object->addReference(object);
      *static_cast<ZOABinaryObject**>(to) = object;
      return;
    }
    case ZOA::tk_any: {
      const auto& source = *static_cast<const ZOAAny*>(from);
      // The type of an Any's content is known only from the value, so the check in copyValue could
      // not cover it. A refused content, or a missing type code, does not make copyValue return
      // false.
      if (!copyable(source.typeCode)) return;  // stays empty
      void* content = ZOA::Values::setAny(*static_cast<ZOAAny*>(to), source.typeCode);
      // Without a source value the content stays as setAny made it.
      if (source.value != nullptr) copyChecked(source.typeCode, source.value, content);
      return;
    }
    case ZOA::tk_sequence:
    case ZOA::tk_vector: {
      const auto& source = *static_cast<const ZOASequence*>(from);
      auto& target = *static_cast<ZOASequence*>(to);
      const ZOATypeCode_20_0* element = type->getContentType();
      if (source.count < 1 || source.data == nullptr) return;
      void* data =
          ZOA::Values::allocSequence(target, const_cast<ZOATypeCode_20_0*>(element), source.count);
      if (plainKind(element->getKind())) {
        // Widened before multiplying: 600000000 elements of 8 bytes are 4800000000 bytes, more
        // than 32 bits hold. The count is at least 1 here, so the conversion to unsigned keeps its
        // value.
        std::memcpy(data, source.data, uint64_t{element->bridgeData().size} * source.count);
        return;
      }
      // These elements may own memory or references; copying their bytes would leave two owners of
      // the same pointer.
      for (int32_t i = 0; i < source.count; ++i) {
        copyChecked(element, ZOA::Values::sequenceElement(source, element, i),
                    ZOA::Values::sequenceElement(target, element, i));
      }
      return;
    }
    case ZOA::tk_array: {
      const ZOATypeCode_20_0* element = type->getContentType();
      // Array elements lie in the value itself, one after another: with a size of 16 they start at
      // 0, 16 and 32.
      const uint32_t step = element->bridgeData().size;
      if (plainKind(element->getKind())) {
        std::memcpy(to, from, uint64_t{step} * type->getArrayLength());
        return;
      }
      for (uint32_t i = 0; i < type->getArrayLength(); ++i) {
        copyChecked(element, static_cast<const uint8_t*>(from) + uint64_t{i} * step,
                    static_cast<uint8_t*>(to) + uint64_t{i} * step);
      }
      return;
    }
    case ZOA::tk_structure:
      for (uint32_t i = 0; i < type->getMemberCount(); ++i) {
        // The offset applies to both sides because source and target have the same layout.
        const ZOA::Values::MemberSlot slot = ZOA::Values::structureMember(type, type->getMemberName(i));
        copyChecked(slot.type, static_cast<const uint8_t*>(from) + slot.offset,
                    static_cast<uint8_t*>(to) + slot.offset);
      }
      return;
    default:
      // Relies on copyable having refused the other kinds: one that is added there and owns memory
      // needs its own case above, or its pointer would be shared.
      std::memcpy(to, from, size);  // the plain kinds: numbers, characters, Bool, Enum
      return;
  }
}

}  // namespace

// On false nothing was written to the target.
bool copyValue(const ZOATypeCode_20_0* type, const void* from, void* to) {
  if (!copyable(type)) return false;
  copyChecked(type, from, to);
  return true;
}

}  // namespace zoasamples
