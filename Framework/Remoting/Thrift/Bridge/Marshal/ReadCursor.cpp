/*
 * Takes items out of a received blob and decides, before a value is read or memory is set aside
 * for it, whether the blob can hold it and pay for it. The admit functions keep one order: work
 * out the shape of the type, refuse one that cannot be read, compare least encoded sizes with the
 * bytes that remain, and charge the work last. They do not move the position; the take functions
 * do that afterwards. Position, capacity and work spent all live in the context, so the cursor
 * itself carries no state of its own between calls.
 */
#include "Marshal/ReadCursor.h"

#include <algorithm>
#include <string>

#include "Marshal/ConversionError.h"
#include "Marshal/ConverterTrace.h"
#include "Marshal/NestedContext.h"
#include "Marshal/ValueShape.h"
#include "Marshal/WireFormat.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

const char* const kMalformed = "ThriftRpcBridge: Malformed value blob: ";

// Sums and products of work stop at kWorkLimit instead of wrapping, so a huge cost cannot turn
// into a small one that the budget would accept.
uint64_t addWork(uint64_t a, uint64_t b) { return std::min(a + b, kWorkLimit); }
uint64_t timesWork(uint64_t a, uint64_t b) {
  // Tested by division because the product itself could overflow; a of 0 skips the division and
  // gives 0.
  if (a != 0 && b > kWorkLimit / a) return kWorkLimit;
  return a * b;
}
// Units for `bytes` of memory (below 2^64 - kWorkBytesPerUnit: at most 32-bit storage).
uint64_t memoryWork(uint64_t bytes) { return (bytes + kWorkBytesPerUnit - 1) / kWorkBytesPerUnit; }

// Refuses a value that cannot be read at all before anything is allocated for it.
void refuseUnreadable(const ValueShape& shape) {
  if (shape.unsupported) {
    raiseConversionError("ThriftRpcBridge: Unsupported data type " +
                         typeNameOf(shape.unsupportedType));
  }
  if (shape.tooDeep) {
    raiseConversionError("ThriftRpcBridge: values are nested deeper than " +
                         std::to_string(kMaxNestingDepth) + " levels");
  }
}

}  // namespace

void ReadCursor::raiseShort(uint64_t wanted) const {
  raiseConversionError(std::string(kMalformed) + "an item of " + std::to_string(wanted) +
                       " bytes at offset " + std::to_string(m_context.octetidx) +
                       " runs past the end of the " + std::to_string(m_context.octetcap) +
                       "-byte blob");
}

// The comparison is made in 64 bits before n is narrowed: WString asks for up to 4 × 2147483647
// bytes, which would wrap in 32. Once it passes, n is no more than what remains, so the cast loses
// nothing.
const uint8_t* ReadCursor::take(uint64_t n) {
  if (n > remaining()) raiseShort(n);
  // An empty item is valid even for a blob without a buffer, so the caller may get null here and
  // must not read through it.
  if (n == 0) return m_context.octets == nullptr ? nullptr : m_context.octets + m_context.octetidx;
  const uint8_t* at = m_context.octets + m_context.octetidx;
  m_context.octetidx += static_cast<uint32_t>(n);
  return at;
}

uint16_t ReadCursor::takeU16() { return loadU16(take(2)); }
uint32_t ReadCursor::takeU32() { return loadU32(take(4)); }
uint64_t ReadCursor::takeU64() { return loadU64(take(8)); }

// A size of 0 switches its check off and keeps the division defined. With 10 bytes left and 4 per
// element, 10 / 4 = 2, so a count of 3 is refused.
void ReadCursor::checkCount(uint32_t count, uint64_t minWireEach, uint64_t memoryEach) const {
  const uint64_t left = remaining();
  // Divisions, not products: count × minWireEach may exceed 64 bits (2^32 × 2^33).
  if (minWireEach != 0 && count > left / minWireEach) {
    raiseConversionError(std::string(kMalformed) + "a count of " + std::to_string(count) +
                         " at offset " + std::to_string(m_context.octetidx) +
                         " exceeds the " + std::to_string(left) + " bytes that remain");
  }
  if (memoryEach != 0 && count > UINT32_MAX / memoryEach) {
    raiseConversionError(std::string(kMalformed) + "a count of " + std::to_string(count) +
                         " elements of " + std::to_string(memoryEach) +
                         " bytes at offset " + std::to_string(m_context.octetidx) +
                         " exceeds 4294967295 bytes of storage");
  }
}

void ReadCursor::checkFollows(uint64_t minWire, const char* what) const {
  if (minWire > remaining()) {
    raiseConversionError(std::string(kMalformed) + what + " of at least " +
                         std::to_string(minWire) + " bytes at offset " +
                         std::to_string(m_context.octetidx) + " runs past the end of the " +
                         std::to_string(m_context.octetcap) + "-byte blob");
  }
}

uint64_t ReadCursor::workLeft() const {
  // Worked out afresh from the capacity at each call; only the work spent is stored. A 100-byte
  // blob starts with 130 × 100 + 1048576 = 1061576 units.
  const uint64_t budget = kWorkPerBlobByte * m_context.octetcap + kWorkAllowance;
  return budget > m_context.work ? budget - m_context.work : 0;
}

// A refused charge changes nothing, so raiseOverBudget still reports the units that were really
// left.
bool ReadCursor::pay(uint64_t work) {
  if (work > workLeft()) return false;
  m_context.work += work;
  return true;
}

void ReadCursor::raiseOverBudget(const std::string& what) const {
  raiseConversionError(std::string(kMalformed) + what + " at offset " +
                       std::to_string(m_context.octetidx) + " would take more than the " +
                       std::to_string(workLeft()) + " units of work left to the " +
                       std::to_string(m_context.octetcap) + "-byte blob");
}

void ReadCursor::admitElements(const ZOATypeCode_20_0* elementType, uint32_t count,
                               uint64_t memoryEach) {
  ValueShapes shapes(m_context.bridgeRecord, workLeft());
  // Elements are judged one nesting level below the context, whereas admitValue judges its value
  // at the context's own level.
  const ValueShape shape = shapes.of(elementType, m_context.depth + 1);
  refuseUnreadable(shape);
  checkCount(count, shape.minWire, memoryEach);
  // Must come after checkCount, which has limited count × memoryEach to 32 bits, so this product
  // cannot overflow. For example, 1000 elements of work 1 and 4 bytes each cost 1000 + 4000 / 8 =
  // 1500 units.
  if (!pay(addWork(timesWork(count, shape.work), memoryWork(uint64_t{count} * memoryEach)))) {
    raiseOverBudget(std::to_string(count) + " elements of " + typeNameOf(elementType));
  }
}

void ReadCursor::admitValue(const ZOATypeCode_20_0* type, uint64_t memory, const char* what) {
  ValueShapes shapes(m_context.bridgeRecord, workLeft());
  const ValueShape shape = shapes.of(type, m_context.depth);
  refuseUnreadable(shape);
  // With a null `what` the least size is not compared here; a short blob is then found by the take
  // calls.
  if (what != nullptr) checkFollows(shape.minWire, what);
  if (!pay(addWork(shape.work, memoryWork(memory)))) {
    raiseOverBudget("a value of " + typeNameOf(type));
  }
}

// Adds up all the parts before checking, so parts that would fit singly but not together are
// refused, and nothing is charged unless the whole is admitted. An empty list costs only its
// memory.
void ReadCursor::admitParts(const std::vector<const ZOATypeCode_20_0*>& types, uint64_t memory,
                            const char* what) {
  ValueShapes shapes(m_context.bridgeRecord, workLeft());
  uint64_t minWire = 0;
  uint64_t work = memoryWork(memory);
  for (const ZOATypeCode_20_0* type : types) {
    const ValueShape shape = shapes.of(type, m_context.depth + 1);
    refuseUnreadable(shape);
    minWire = std::min(minWire + shape.minWire, kWireSizeLimit);
    work = addWork(work, shape.work);
  }
  checkFollows(minWire, what);
  if (!pay(work)) raiseOverBudget(what);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
