#pragma once
// Bridge-facing operations of the ZOABinary value model.
#include "ZOA/ZOABinaryBridgeData.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace ZOABinary {
// Size and alignment of values of the type (never null for a valid type code).
const ZOABinaryBridgeData* getZOABinaryTypeCodeBridgeData(const ZOATypeCode_20_0* typeCode);
}  // namespace ZOABinary
}  // namespace ZOA

// Frees everything the value at `value` owns, recursively, and leaves it empty
// (null pointers, zero lengths); the value's own memory is the caller's. Buffers
// come back to their allocators: the host allocator for value buffers, the general
// heap for chained Result and nested Exception records. A UString is destroyed in
// place; an Interface value releases its reference. Null arguments are ignored.
void ZOA_DestroyBinary(const ZOA::ZOATypeCode_20_0* typeCode, void* value);
