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
// The same without the line, for a refusal that a peer can repeat at will and that its
// caller has reported through a ThrottledLine.
[[noreturn]] void throwToPeerUnlogged(int32_t code, const std::string& text);

}  // namespace ServerErrors
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
