#pragma once
// Little-endian loads and stores of the value blob. The blob is little-endian and the
// bulk paths copy memory images raw, so the build is restricted to little-endian hosts.
#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the value blob is little-endian and is copied raw from memory");

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

inline void storeU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
inline void storeU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }
inline void storeU64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

inline uint16_t loadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t loadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t loadU64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
