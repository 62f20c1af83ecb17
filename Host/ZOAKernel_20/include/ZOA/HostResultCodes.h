#pragma once
// Codes the host layer reports. Result codes travel in ZOAResult_20_0::errorCode of
// host interface calls; system exception codes are the code of a ZOASystemException_20
// raised by the host layer (outside the bridge's 2026000000 and the cast's 2010000000
// ranges).
#include <cstdint>

namespace ZOA {
namespace HostCodes {

// ZOAResult_20_0::errorCode values.
constexpr uint32_t kServiceNotFound = 1;         // no service of that name is registered
constexpr uint32_t kServiceFilterNotMatched = 2;  // the filter names a kernel other than this one
constexpr uint32_t kInterfaceNotFound = 3;       // no registered service implements the interface
constexpr uint32_t kUnknownMessageTable = 4;     // no message table of that name or id
constexpr uint32_t kLogWriteFailed = 5;          // the logger could not write the line

// ZOASystemException_20 codes.
constexpr int32_t kConfigurationError = 2000000001;  // malformed configuration input
constexpr int32_t kInvalidArgument = 2000000002;     // a host operation was given an impossible value
constexpr int32_t kComponentUnexpectedException = 2000000003;  // a component method threw a C++ exception
constexpr int32_t kComponentBadMethodIndex = 2000000004;       // invoke with an index outside the interface
constexpr int32_t kComponentMethodNotBound = 2000000005;       // the component has no code for the method
constexpr int32_t kComponentBadArguments = 2000000006;         // missing argument addresses

}  // namespace HostCodes
}  // namespace ZOA
