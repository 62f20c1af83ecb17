#pragma once
// The error codes of the incoming side. Local callers see kBridgeError itself, as the
// code of the host's system exception; peers see ThrException with errorCode
// kBridgeError plus one of the codes below (ThriftServerUtil::throwException adds it).
#include <cstdint>
#include <string>

#include "Marshal/ConversionError.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace ServerErrors {

// The bridge's own failures, and the base of every code sent to a peer (the one code of
// the whole bridge, under the incoming side's name).
constexpr int32_t kBridgeError = kBridgeErrorCode;

// No stub under the key the peer sent (or its start stamp is of another run).
constexpr int32_t kStubNotFound = 2001;
// The table had no entry to erase when a stub's life ended.
constexpr int32_t kStubNotRemoved = 2002;
// The local object's call raised the host's system exception.
constexpr int32_t kInvokeSystemException = 2003;
// The local object's call raised anything else.
constexpr int32_t kInvokeUnknownException = 2004;

// Throws ThrException with errorCode kBridgeError + code and the text, after an
// always-written trace line.
[[noreturn]] void throwToPeer(int32_t code, const std::string& text);

}  // namespace ServerErrors
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
