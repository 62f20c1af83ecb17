#include "Marshal/ValueShape.h"

#include <algorithm>

#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/KindTable.h"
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
    shape.minWire = kindFacts(kind).minWire;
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
