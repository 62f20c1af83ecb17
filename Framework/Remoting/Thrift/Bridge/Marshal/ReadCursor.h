#pragma once
// The one bounds-checked reader of received blobs. Every item is checked against the
// bytes that remain before it is read (64-bit arithmetic, no pointer is formed past the
// end), and a count is checked against the remaining bytes and the 32-bit storage limit
// before anything is allocated for it. Works directly on the context's octetidx, so the
// position is the context's own; a failed check leaves the position where it was.
//
// Bytes alone do not bound what a blob costs: a structure without members takes none, and
// a type may stand for exponentially many parts. So every blob also has a work budget,
// spent by the values read from it before anything is read or allocated for them: one
// unit per value converted (each member, element and content included, see ValueShape)
// and one per kWorkBytesPerUnit bytes allocated for them. Destroying a value visits no
// more parts than reading it did, so the budget bounds that too.
#include <cstdint>
#include <string>
#include <vector>

#include "Marshal/ConversionContext.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// A blob of n bytes may cost kWorkPerBlobByte × n + kWorkAllowance units. Every part of a
// value that takes blob bytes takes at least 2, and there are at most 257 conversions
// above it (the host loads types nested up to 256 levels by value), so 130 units per
// byte read every value that has no parts without bytes. The allowance is the element
// budget of the parts that take no bytes at all (structures without members and arrays
// of them): about a million of them per blob, whatever its size.
constexpr uint64_t kWorkPerBlobByte = 130;
constexpr uint64_t kWorkAllowance = uint64_t{1} << 20;
constexpr uint64_t kWorkBytesPerUnit = 8;

class ReadCursor {
 public:
  explicit ReadCursor(ConversionContext& context) : m_context(context) {}

  uint64_t remaining() const {
    return m_context.octetcap > m_context.octetidx ? m_context.octetcap - m_context.octetidx : 0;
  }
  // The next n bytes; the position moves past them.
  const uint8_t* take(uint64_t n);
  uint16_t takeU16();
  uint32_t takeU32();
  uint64_t takeU64();
  int32_t takeI32() { return static_cast<int32_t>(takeU32()); }

  // Raises unless `count` elements, each taking at least `minWireEach` bytes of the blob
  // and `memoryEach` bytes of memory, can follow: the elements' least encoded size must
  // fit in what remains, and their storage in 32 bits. Elements that take no bytes are
  // bounded by the work budget instead (admitElements).
  void checkCount(uint32_t count, uint64_t minWireEach, uint64_t memoryEach) const;
  // Raises unless a value whose encoding takes at least `minWire` bytes can follow.
  void checkFollows(uint64_t minWire, const char* what) const;

  // Units of work the blob can still pay.
  uint64_t workLeft() const;
  // Before reading and allocating `count` elements of `elementType`, `memoryEach` bytes
  // each: raises unless every part they hold by value has a reader, checkCount passes,
  // and the budget can pay their work, which it is then charged.
  void admitElements(const ZOATypeCode_20_0* elementType, uint32_t count, uint64_t memoryEach);
  // The same for one value of `type` with `memory` bytes allocated for it; with `what`,
  // its least encoded size must also follow (checkFollows).
  void admitValue(const ZOATypeCode_20_0* type, uint64_t memory, const char* what);
  // The same for values of the given types laid out in `memory` bytes (an exception's
  // class data).
  void admitParts(const std::vector<const ZOATypeCode_20_0*>& types, uint64_t memory,
                  const char* what);

 private:
  [[noreturn]] void raiseShort(uint64_t wanted) const;
  // Charges `work` to the budget if it can pay it.
  bool pay(uint64_t work);
  [[noreturn]] void raiseOverBudget(const std::string& what) const;
  ConversionContext& m_context;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
