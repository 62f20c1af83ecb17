#pragma once
// The record that carries one conversion between ZOABinary memory and the value blob.
// Owned by one thread for one direction of one call; nested contexts live for one member.
#include <cstdint>

#include "ZOA/ZOABinaryBridgeData.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct ThriftRpcBridgeData;
class BlobStorage;
class OutgoingBlob;

struct ConversionContext {
  ZOATypeCode_20_0* typeCode = nullptr;          // type of the value at hand (borrowed)
  const ZOABinaryBridgeData* layout = nullptr;   // bridge data of typeCode
  void* bindata = nullptr;                       // the value in memory; advanced by converters
  uint8_t* octets = nullptr;                     // write: heap buffer (null until first write); read: the blob
  uint32_t octetidx = 0;                         // next byte to write or read
  uint32_t octetcap = 0;                         // write: capacity; read: blob length
  // Write: when set, the buffer lies in this storage, which may hold more than octetcap
  // (it is kept from blob to blob): octetcap stays the capacity the growth rule gives.
  // Owned by the writer.
  BlobStorage* octetStorage = nullptr;
  // Write: when set, large blocks of fixed-size numbers are lent to it rather than
  // copied (OutgoingBlob); octetidx and octetcap move as if they had been copied.
  OutgoingBlob* lender = nullptr;
  ThriftRpcBridgeData* bridgeRecord = nullptr;   // whose tables serve nested values
  // How many composites enclose this value. Bounded so that a hostile blob (an Any in an
  // Any in an Any ...) cannot run the converters' recursion off the thread's stack.
  uint32_t depth = 0;
  // Reading: units of the blob's work budget spent so far (ReadCursor).
  uint64_t work = 0;
};

// Moves bindata past the value just converted, `bytes` being its size in memory.
inline void advance(ConversionContext& context, uint64_t bytes) {
  context.bindata = static_cast<uint8_t*>(context.bindata) + bytes;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
