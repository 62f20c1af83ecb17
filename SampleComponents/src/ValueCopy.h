#pragma once
// Deep copies of ZOABinary values, for servants that hand an input back as an output.
// Every buffer of the copy comes from the host allocator, so ZOA_DestroyBinary destroys
// it like any other value. Not thread-safe as far as the values themselves are shared.
#include "ZOA/ZOATypeCode_20_0.h"

namespace zoasamples {

// Copies the value of `type` at `from` into the empty (zero-filled) value at `to`, all of
// it, also when the type contains itself (a Sequence of itself).
// Returns false, leaving `to` empty, for the kinds that have no plain copy here (Result,
// Exception and the process-local kinds). Raises ZOASystemException_20 when the host
// allocator fails.
bool copyValue(const ZOA::ZOATypeCode_20_0* type, const void* from, void* to);

}  // namespace zoasamples
