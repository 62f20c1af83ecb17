#pragma once
// The write side of a conversion: room in the context's heap buffer for the next item.
// The buffer starts at 256 bytes and doubles; when doubling is not enough it becomes the
// need rounded up to a multiple of 1000. It grows as soon as an item would reach the
// capacity, so an item never ends exactly at the end of the buffer it was written into.
// The buffer is a block from the general heap, or lies in the context's octetStorage
// when it has one, whose room may exceed the capacity (it is reused from blob to blob,
// and never zero-filled).
#include <cstdint>

#include "Marshal/ConversionContext.h"
#include "Marshal/WireFormat.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// The largest blob a Thrift binary field can carry.
constexpr uint64_t kMaxBlobBytes = 0x7FFFFFFF;

// Room for one item of n bytes at octetidx; advances octetidx by n and returns where
// the item goes. Raises when the blob would outgrow kMaxBlobBytes or memory runs out.
uint8_t* reserveRoom(ConversionContext& context, uint32_t n);

// Room for `count` items of `itemSize` bytes each, leaving the buffer with exactly the
// capacity that `count` single reservations would have left, but moving it at most once.
// Returns where the first item goes (null when count or itemSize is 0 and there is no buffer).
uint8_t* reserveItems(ConversionContext& context, uint32_t count, uint32_t itemSize);

// Appends a 32-bit little-endian value (a length, a count, a flag or a code).
inline void writeU32(ConversionContext& context, uint32_t value) {
  storeU32(reserveRoom(context, 4), value);
}

// Appends a length-prefixed run of n bytes; only the length when n is 0.
void writeText(ConversionContext& context, const void* bytes, uint32_t n);

// Frees the write buffer of a context whose owner is done with it (its octetStorage
// gives its room back).
void releaseOctets(ConversionContext& context);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
