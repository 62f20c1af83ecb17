#pragma once
// How the converters fail: the host's system exception with the bridge's own code
// (BridgeErrors::kBridgeError), raised under the exception name "ZOAException".
#include <cstdint>
#include <string>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

[[noreturn]] void raiseConversionError(const std::string& text);
// The host allocator or the general heap could not supply `bytes`.
[[noreturn]] void raiseOutOfMemory(uint64_t bytes);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
