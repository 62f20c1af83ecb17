#include "Marshal/ValueShape.h"

#include <algorithm>

#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/NestedContext.h"
#include "Marshal/NotImplementedConverter.h"
#include "ZOA/TypeKind.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

uint64_t addWire(uint64_t a, uint64_t b) { return std::min(a + b, kWireSizeLimit); }
uint64_t addWork(uint64_t a, uint64_t b) { return std::min(a + b, kWorkLimit); }
uint64_t times(uint64_t a, uint64_t b, uint64_t limit) {
  if (a != 0 && b > limit / a) return limit;
  return std::min(a * b, limit);
}

// Blob bytes of the kinds whose encoding does not depend on other types: a length or
// count (or a type code's name length) for the variable ones, which is all they take
// when empty.
uint64_t fixedWireSize(int32_t kind) {
  switch (static_cast<TypeKind>(kind)) {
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
    default:
      return 0;
  }
}

ValueShape unsupportedShape(const ZOATypeCode_20_0* typeCode) {
  ValueShape shape;
  shape.unsupported = true;
  shape.unsupportedType = typeCode;
  return shape;
}

}  // namespace

bool ValueShapes::hasReader(int32_t kind) const {
  if (kind < 0 || kind >= kTypeKindCount || m_bridge == nullptr) return false;
  const Converter entry = m_bridge->rpcToBin[kind];
  return entry != nullptr && entry != &NotImplementedRpcToBin;
}

ValueShape ValueShapes::shapeOf(const ZOATypeCode_20_0* typeCode, uint32_t depth) {
  if (typeCode == nullptr) return unsupportedShape(nullptr);
  const int32_t kind = typeCode->getKind();
  if (!hasReader(kind)) return unsupportedShape(typeCode);
  if (kind != tk_structure && kind != tk_array) {
    ValueShape shape;
    shape.minWire = fixedWireSize(kind);
    return shape;
  }
  ValueShape exhausted;
  exhausted.work = kWorkLimit;
  if (m_exhausted) return exhausted;
  // A structure or array this deep cannot be read (its context would be nested deeper
  // than the readers allow); saying so here also bounds this recursion.
  if (depth > kMaxNestingDepth) {
    ValueShape deep;
    deep.tooDeep = true;
    return deep;
  }
  const auto known = m_known.find(typeCode);
  if (known != m_known.end()) return known->second;
  ValueShape shape = composite(typeCode, depth);
  if (m_exhausted) return exhausted;
  // A shape does not depend on the depth unless it is too deep; those are not kept. (A
  // kept one met again deeper is not looked at again: the readers' own nesting check
  // still stops such a value.)
  if (!shape.tooDeep) m_known.emplace(typeCode, shape);
  return shape;
}

ValueShape ValueShapes::composite(const ZOATypeCode_20_0* typeCode, uint32_t depth) {
  ValueShape shape;
  if (++m_steps > m_stepLimit) {
    m_exhausted = true;
    return shape;
  }
  if (typeCode->getKind() == tk_array) {
    const ValueShape element = shapeOf(typeCode->getContentType(), depth + 1);
    if (element.unsupported || element.tooDeep) return element;
    const uint64_t length = typeCode->getArrayLength();
    shape.minWire = times(element.minWire, length, kWireSizeLimit);
    shape.holdsNothing = element.holdsNothing;
    shape.levels = element.levels + 1;
    // Even an array of no elements has its element type looked at when it is destroyed.
    shape.work = addWork(1, skipsElements(element)
                                ? element.work
                                : times(element.work, std::max<uint64_t>(length, 1), kWorkLimit));
    return shape;
  }
  shape.holdsNothing = true;
  const uint32_t members = typeCode->getMemberCount();
  for (uint32_t i = 0; i < members; ++i) {
    if (++m_steps > m_stepLimit) {
      m_exhausted = true;
      return shape;
    }
    const ValueShape member = shapeOf(typeCode->getMemberType(i), depth + 1);
    if (m_exhausted || member.unsupported || member.tooDeep) return member;
    shape.minWire = addWire(shape.minWire, member.minWire);
    shape.work = addWork(shape.work, member.work);
    shape.holdsNothing = shape.holdsNothing && member.holdsNothing;
    shape.levels = std::max(shape.levels, member.levels + 1);
  }
  return shape;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
