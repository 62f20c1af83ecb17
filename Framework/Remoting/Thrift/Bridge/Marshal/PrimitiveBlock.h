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

// Appends `count` elements that lie back to back at `elements`.
void writeBlock(ConversionContext& context, int32_t kind, const void* elements, uint32_t count);
// Reads `count` elements into `elements`; enumerations are range-checked against
// `elementType` as the Enum reader does, raising at the first ordinal out of range.
void readBlock(ConversionContext& context, int32_t kind, const ZOATypeCode_20_0* elementType,
               void* elements, uint32_t count);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
