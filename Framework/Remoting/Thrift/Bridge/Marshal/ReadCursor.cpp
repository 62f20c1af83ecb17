#include "Marshal/ReadCursor.h"

#include <string>

#include "Marshal/ConversionError.h"
#include "Marshal/WireFormat.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {
const char* const kMalformed = "ThriftRpcBridge: Malformed value blob: ";
}

void ReadCursor::raiseShort(uint64_t wanted) const {
  raiseConversionError(std::string(kMalformed) + "an item of " + std::to_string(wanted) +
                       " bytes at offset " + std::to_string(m_context.octetidx) +
                       " runs past the end of the " + std::to_string(m_context.octetcap) +
                       "-byte blob");
}

const uint8_t* ReadCursor::take(uint64_t n) {
  if (n > remaining()) raiseShort(n);
  if (n == 0) return m_context.octets == nullptr ? nullptr : m_context.octets + m_context.octetidx;
  const uint8_t* at = m_context.octets + m_context.octetidx;
  m_context.octetidx += static_cast<uint32_t>(n);
  return at;
}

uint16_t ReadCursor::takeU16() { return loadU16(take(2)); }
uint32_t ReadCursor::takeU32() { return loadU32(take(4)); }
uint64_t ReadCursor::takeU64() { return loadU64(take(8)); }

void ReadCursor::checkCount(uint32_t count, uint64_t minWireEach, uint64_t memoryEach) const {
  const uint64_t left = remaining();
  // count < 2^32 and both factors below 2^33, so neither product wraps.
  if (count > left || count * minWireEach > left) {
    raiseConversionError(std::string(kMalformed) + "a count of " + std::to_string(count) +
                         " at offset " + std::to_string(m_context.octetidx) +
                         " exceeds the " + std::to_string(left) + " bytes that remain");
  }
  if (count * memoryEach > UINT32_MAX) {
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

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
