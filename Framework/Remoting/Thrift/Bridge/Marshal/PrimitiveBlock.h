#pragma once
// Sequences and arrays of fixed-size kinds moved as one block instead of one table call
// per element. The bytes are exactly those of element-wise conversion, and the write
// buffer ends with the same capacity; only the per-element trace lines are missing, so
// callers take this path only while trace class "tc" is off.
#include <cstdint>

#include "Marshal/ConversionContext.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

bool isBlockKind(int32_t kind);
// Blob bytes per element of a block kind.
uint32_t blockWireSize(int32_t kind);

// How many bytes at the start of a value of `type` reading it writes whatever the blob
// holds, once the read has begun: the elements of an array of a fixed-size kind other
// than enumerations (whose read can stop at an ordinal out of range); 0 for any other
// type. Memory for such a value need not be zero-filled there first.
uint64_t bytesEveryReadWrites(const ZOATypeCode_20_0* type);

// Whether writing a value of `type` can lend a block of its memory (copyOrLend): a
// sequence, vector or array of a kind whose memory is its encoding. Values of other
// types are always copied into the blob.
bool mayLendFrom(const ZOATypeCode_20_0* type);

// Appends `count` elements that lie back to back at `elements`.
void writeBlock(ConversionContext& context, int32_t kind, const void* elements, uint32_t count);
// Puts `bytes` bytes of value memory at `out`, room that the context's buffer has just
// reserved for them: lends them to the context's lender when it takes them (a block
// large enough, a loan left), copies them otherwise.
void copyOrLend(ConversionContext& context, uint8_t* out, const void* elements, uint32_t bytes);
// Reads `count` elements into `elements`; enumerations are range-checked against
// `elementType` as the Enum reader does, raising at the first ordinal out of range.
void readBlock(ConversionContext& context, int32_t kind, const ZOATypeCode_20_0* elementType,
               void* elements, uint32_t count);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
