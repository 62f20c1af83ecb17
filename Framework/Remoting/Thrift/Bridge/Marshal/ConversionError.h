#pragma once
// How the converters fail: the host's system exception with the bridge's own code,
// raised under the exception name "ZOAException".
#include <cstdint>
#include <string>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// The code of the bridge's own failures towards local callers; the connection pool and the
// server side add their detail codes to it for the ThrException they raise or send.
constexpr int32_t kBridgeErrorCode = 2026000000;

[[noreturn]] void raiseConversionError(const std::string& text);
// The host allocator or the general heap could not supply `bytes`.
[[noreturn]] void raiseOutOfMemory(uint64_t bytes);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
