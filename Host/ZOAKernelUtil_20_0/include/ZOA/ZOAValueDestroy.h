#pragma once
// Recursive destruction of ZOABinary values (the work behind ZOA_DestroyBinary).
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {

// Frees everything the value at `value` owns and leaves it empty; the value's own memory
// is the caller's. Value buffers go back to the host allocator, chained Result and nested
// Exception records to the general heap (free), a UString is destroyed in place and zeroed,
// TypeCode and Interface values release their reference. Kinds that are not ZOABinary
// values (null, pointer, map, union, reserved) own nothing here. Null arguments are ignored.
void destroyValue(const ZOATypeCode_20_0* typeCode, void* value);
// destroyValue for `count` values laid back to back from `first`, each the element type's
// size; skips the walk where the elements own nothing (numbers, and structures and
// arrays of them).
void destroyElements(const ZOATypeCode_20_0* elementType, void* first, uint64_t count);

}  // namespace ZOA
