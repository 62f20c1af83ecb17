#pragma once
// How the incoming side fails towards a peer: a ThrException whose errorCode is the
// bridge's code plus one of the codes that Frame/BridgeErrors.h lists for it
// (BridgeErrors::Peer).
#include <cstdint>
#include <string>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace ServerErrors {

// Throws ThrException with errorCode BridgeErrors::kBridgeError + code and the text,
// after an always-written trace line that shows the code as given.
[[noreturn]] void throwToPeer(int32_t code, const std::string& text);

}  // namespace ServerErrors
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
