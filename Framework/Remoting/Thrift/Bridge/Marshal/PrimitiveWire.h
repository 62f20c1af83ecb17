#pragma once
// The memory and blob forms of the fixed-size kinds, one rule set per kind. Both the
// single-value converters and the block path of sequences and arrays use these rules, so
// the two produce the same bytes.
#include <cstdint>
#include <cstring>
#include <ostream>

#include "Marshal/WireFormat.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace PrimitiveWire {

// A kind whose memory image is its blob slot (2, 4 or 8 bytes, little-endian).
template <class T>
struct Same {
  using Memory = T;
  static constexpr uint32_t kWire = sizeof(T);
  static void put(uint8_t* slot, const void* value) { std::memcpy(slot, value, sizeof(T)); }
  static void get(const uint8_t* slot, void* value) { std::memcpy(value, slot, sizeof(T)); }
};

// A 1-byte kind in a 2-byte slot: the value in the first byte, 0 in the second; readers
// use the first byte only.
struct Byte {
  using Memory = uint8_t;
  static constexpr uint32_t kWire = 2;
  static void put(uint8_t* slot, const void* value) {
    slot[0] = *static_cast<const uint8_t*>(value);
    slot[1] = 0;
  }
  static void get(const uint8_t* slot, void* value) { *static_cast<uint8_t*>(value) = slot[0]; }
};

// Bool: 16-bit 1 for any non-zero memory byte; read back as 1 when the slot, signed, is
// above 0.
struct Bool {
  using Memory = uint8_t;
  static constexpr uint32_t kWire = 2;
  static void put(uint8_t* slot, const void* value) {
    storeU16(slot, *static_cast<const uint8_t*>(value) != 0 ? 1 : 0);
  }
  static void get(const uint8_t* slot, void* value) {
    *static_cast<uint8_t*>(value) = static_cast<int16_t>(loadU16(slot)) > 0 ? 1 : 0;
  }
};

// WChar: one UTF-16 code unit zero-extended to a 32-bit slot; readers keep the low 16 bits.
struct WChar {
  using Memory = uint16_t;
  static constexpr uint32_t kWire = 4;
  static void put(uint8_t* slot, const void* value) {
    uint16_t unit;
    std::memcpy(&unit, value, 2);
    storeU32(slot, unit);
  }
  static void get(const uint8_t* slot, void* value) {
    const uint16_t unit = static_cast<uint16_t>(loadU32(slot));
    std::memcpy(value, &unit, 2);
  }
};

}  // namespace PrimitiveWire
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
