#include "Marshal/OctetBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "Marshal/BlobStorage.h"
#include "Marshal/ConversionError.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

uint64_t grownCapacity(bool hasBuffer, uint64_t capacity, uint64_t need) {
  uint64_t next = hasBuffer ? capacity * 2 : 256;
  if (need >= next) next = (need + 999) / 1000 * 1000;
  return next;
}

void checkBlobLimit(uint64_t need) {
  if (need > kMaxBlobBytes) {
    raiseConversionError("ThriftRpcBridge: value blob of " + std::to_string(need) +
                         " bytes exceeds the limit of " + std::to_string(kMaxBlobBytes) + " bytes");
  }
}

// Gives the context's storage room for `capacity` bytes; what was written moves with it.
void growStorage(ConversionContext& context, uint32_t capacity) {
  BlobStorage& storage = *context.octetStorage;
  if (context.octets == nullptr) context.octetidx = 0;
  try {
    context.octets = storage.reserve(capacity, context.octets == nullptr ? 0 : context.octetidx);
  } catch (const std::bad_alloc&) {
    raiseOutOfMemory(capacity);
  }
  context.octetcap = capacity;
}

// Moves the buffer to a fresh block of `capacity` bytes from the general heap, or gives
// the context's storage room for it.
void moveBuffer(ConversionContext& context, uint64_t capacity) {
  // Doubling past 2 GB can exceed 32 bits; the blob limit keeps every item below this.
  const uint32_t capped = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
  if (context.octetStorage != nullptr) {
    growStorage(context, capped);
    return;
  }
  auto* fresh = static_cast<uint8_t*>(std::malloc(capped));
  if (fresh == nullptr) raiseOutOfMemory(capped);
  if (context.octets != nullptr) {
    std::memcpy(fresh, context.octets, context.octetidx);
    std::free(context.octets);
  } else {
    context.octetidx = 0;
  }
  context.octets = fresh;
  context.octetcap = capped;
}

}  // namespace

uint8_t* reserveRoom(ConversionContext& context, uint32_t n) {
  const uint64_t need = uint64_t{context.octetidx} + n;
  if (context.octets == nullptr || need >= context.octetcap) {
    checkBlobLimit(need);
    moveBuffer(context, grownCapacity(context.octets != nullptr, context.octetcap, need));
  }
  uint8_t* at = context.octets + context.octetidx;
  context.octetidx += n;
  return at;
}

uint8_t* reserveItems(ConversionContext& context, uint32_t count, uint32_t itemSize) {
  if (count == 0 || itemSize == 0) {
    return context.octets == nullptr ? nullptr : context.octets + context.octetidx;
  }
  // Without a buffer the first item goes to position 0, as in reserveRoom.
  if (context.octets == nullptr) context.octetidx = 0;
  const uint64_t start = context.octetidx;
  const uint64_t end = start + uint64_t{count} * itemSize;
  checkBlobLimit(end);

  // Replay the growth that item-by-item reservation would perform, one step per growth:
  // find the first item not yet seen that reaches the capacity and grow there.
  bool hasBuffer = context.octets != nullptr;
  uint64_t capacity = hasBuffer ? context.octetcap : 0;
  uint64_t seen = 0;
  while (seen < count) {
    uint64_t item;
    if (!hasBuffer) {
      item = seen + 1;
    } else {
      if (end < capacity) break;
      item = capacity > start ? (capacity - start + itemSize - 1) / itemSize : 1;
      if (item <= seen) item = seen + 1;
    }
    capacity = grownCapacity(hasBuffer, capacity, start + item * itemSize);
    hasBuffer = true;
    seen = item;
  }
  if (context.octets == nullptr || capacity != context.octetcap) moveBuffer(context, capacity);

  uint8_t* at = context.octets + context.octetidx;
  context.octetidx = static_cast<uint32_t>(end);
  return at;
}

void writeText(ConversionContext& context, const void* bytes, uint32_t n) {
  writeU32(context, n);
  if (n > 0) std::memcpy(reserveRoom(context, n), bytes, n);
}

void releaseOctets(ConversionContext& context) {
  if (context.octetStorage != nullptr) {
    context.octetStorage->release();
  } else {
    std::free(context.octets);
  }
  context.octets = nullptr;
  context.octetidx = 0;
  context.octetcap = 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
