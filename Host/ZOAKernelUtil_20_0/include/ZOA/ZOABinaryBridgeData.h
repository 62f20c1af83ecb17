#pragma once
// Per-type record that bridges read to lay values out in memory.
#include <cstdint>

namespace ZOA {

struct ZOABinaryBridgeData {
  uint32_t size;       // bytes a value of the type occupies in memory
  uint32_t alignment;  // power of two; the offset rule for structure members and class data
  // Exception classes only: bytes of the class data record (members of the whole class
  // chain, aligned). A value of an exception type is always the 40-byte record.
  uint32_t classDataSize;
  uint32_t reserved;
};

}  // namespace ZOA
