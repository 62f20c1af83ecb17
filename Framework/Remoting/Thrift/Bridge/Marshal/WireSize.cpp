#include "Marshal/WireSize.h"

#include <algorithm>

#include "ZOA/TypeKind.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// Beyond this many enclosing structures and arrays the estimate gives up and says 0,
// which only weakens the pre-check; the conversion itself is bounded by its nesting limit.
constexpr int kDepthLimit = 64;

uint64_t add(uint64_t a, uint64_t b) { return std::min(a + b, kWireSizeLimit); }

uint64_t wireSize(const ZOATypeCode_20_0* typeCode, int depth) {
  if (typeCode == nullptr || depth > kDepthLimit) return 0;
  switch (static_cast<TypeKind>(typeCode->getKind())) {
    case tk_int8:
    case tk_uint8:
    case tk_int16:
    case tk_uint16:
    case tk_char:
    case tk_bool:
    case tk_uchar:
      return 2;
    case tk_int32:
    case tk_uint32:
    case tk_real32:
    case tk_wchar:
    case tk_enum:
      return 4;
    case tk_int64:
    case tk_uint64:
    case tk_real64:
      return 8;
    // A length or count, or the name length of a type code, and nothing else when empty.
    case tk_string:
    case tk_wstring:
    case tk_ustring:
    case tk_any:
    case tk_typecode:
    case tk_vector:
    case tk_sequence:
    case tk_interface:
      return 4;
    // ErrorCode, table name length, MessageID, chained flag, Any count.
    case tk_result:
      return 20;
    // Class type code, text, nested flag.
    case tk_exception:
      return 12;
    case tk_structure: {
      uint64_t total = 0;
      for (uint32_t i = 0; i < typeCode->getMemberCount(); ++i) {
        total = add(total, wireSize(typeCode->getMemberType(i), depth + 1));
      }
      return total;
    }
    case tk_array: {
      const uint64_t element = wireSize(typeCode->getContentType(), depth + 1);
      const uint64_t length = typeCode->getArrayLength();
      if (element != 0 && length > kWireSizeLimit / element) return kWireSizeLimit;
      return element * length;
    }
    // Not converted: the converter raises before reading anything.
    case tk_null:
    case tk_void:
    case tk_pointer:
    case tk_map:
    case tk_union:
    case tk_fixed:
    case tk_valuebox:
    case tk_native:
      return 0;
  }
  return 0;
}

bool empty(const ZOATypeCode_20_0* typeCode, int depth) {
  if (typeCode == nullptr || depth > kDepthLimit) return false;
  if (typeCode->getKind() == tk_array) return empty(typeCode->getContentType(), depth + 1);
  if (typeCode->getKind() != tk_structure) return false;
  for (uint32_t i = 0; i < typeCode->getMemberCount(); ++i) {
    if (!empty(typeCode->getMemberType(i), depth + 1)) return false;
  }
  return true;
}

}  // namespace

bool holdsNothing(const ZOATypeCode_20_0* typeCode) { return empty(typeCode, 0); }

uint64_t minWireSize(const ZOATypeCode_20_0* typeCode) { return wireSize(typeCode, 0); }

uint64_t minClassDataWireSize(const ZOATypeCode_20_0* const* chain, uint32_t classes) {
  uint64_t total = 0;
  for (uint32_t c = 0; c < classes; ++c) {
    for (uint32_t i = 0; i < chain[c]->getMemberCount(); ++i) {
      total = add(total, wireSize(chain[c]->getMemberType(i), 1));
    }
  }
  return total;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
