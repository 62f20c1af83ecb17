#pragma once
// How zoahost writes a method of an interface: "Int32 divide(Int32 dividend, Int32
// divisor, out Int32 remainder)", the types as the JSON mapping names them (built-in
// types without "ZOA."). Pure functions of the type code; thread-safe.
#include <cstdint>
#include <string>

#include "ZOA/ZOATypeCode_20_0.h"

namespace zoahost {

// "in", "out" or "inout".
const char* directionName(int32_t direction);

// The method's signature; with `everyDirection` each parameter names its direction,
// otherwise only out and inout ones do.
std::string methodText(const ZOA::ZOATypeCode_20_0& interfaceType, uint32_t method, bool everyDirection);

}  // namespace zoahost
