#pragma once
// The one bounds-checked reader of received blobs. Every item is checked against the
// bytes that remain before it is read (64-bit arithmetic, no pointer is formed past the
// end), and a count is checked against the remaining bytes and the 32-bit storage limit
// before anything is allocated for it. Works directly on the context's octetidx, so the
// position is the context's own; a failed check leaves the position where it was.
#include <cstdint>

#include "Marshal/ConversionContext.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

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
  // and `memoryEach` bytes of memory, can follow: the count and the elements' least
  // encoded size must fit in what remains, and their storage in 32 bits.
  void checkCount(uint32_t count, uint64_t minWireEach, uint64_t memoryEach) const;
  // Raises unless a value whose encoding takes at least `minWire` bytes can follow.
  void checkFollows(uint64_t minWire, const char* what) const;

 private:
  [[noreturn]] void raiseShort(uint64_t wanted) const;
  ConversionContext& m_context;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
