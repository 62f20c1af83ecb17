#pragma once
// The least number of blob bytes that a value of a type can take. Readers use it to
// reject a count or an Any before allocating memory that the remaining bytes could
// never fill, which bounds what a hostile blob can make the receiver allocate.
#include <cstdint>

#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// Saturates at kWireSizeLimit (more than any blob can hold).
constexpr uint64_t kWireSizeLimit = uint64_t{1} << 33;

uint64_t minWireSize(const ZOATypeCode_20_0* typeCode);
// True for structures without members and arrays of them (also nested): values that
// occupy no memory and no blob bytes, whose elements need not be visited one by one.
bool holdsNothing(const ZOATypeCode_20_0* typeCode);
// The members of an exception's class chain (the class data) in the blob.
uint64_t minClassDataWireSize(const ZOATypeCode_20_0* const* chain, uint32_t classes);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
