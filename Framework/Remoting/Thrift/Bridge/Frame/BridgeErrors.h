#pragma once
// Every error code of the bridge, filed by the channel it travels on, with its text. A
// number means something only on its channel: 1001 in the host's descriptor is a type
// code that could not be had, while the pool's 1001 travels inside a ThrException as
// 2026001001 and says that the bridge is disabled. The channels:
//
//   channel                        carries                            read by
//   system exception               ZOASystemException_20, name        local callers, and
//                                  "ZOAException": kBridgeError       exception records
//   descriptor                     the descriptor's errorCode beside  the host, after an
//                                  errorText (namespace Descriptor)   entry point returns
//   ThrException raised locally    errorCode kBridgeError + 1001,     the remote call handle
//                                  + 1002 (namespace Pool)
//   ThrException sent to a peer    errorCode kBridgeError + 2001 to   the peer's remote
//                                  2005 (namespace Peer)              call handle
//   result code                    a function's return value, with a  the bridge's own
//                                  "***" line for a failure           callers
//                                  (namespaces Factory, Interface;
//                                  ServerFailures)
#include <cstdint>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace BridgeErrors {

// The code of every failure of the bridge's own that a local caller sees as a system
// exception (its text says what failed: "ThriftRpcBridge: ...", "ThriftRpc Bridge: ...",
// "invoke: ..."), and the base that both ThrException channels add their codes to.
// Failed interface casts raise the host's own code instead (2010000000 plus a status).
constexpr int32_t kBridgeError = 2026000000;

// The descriptor's errorCode, written by the entry points; 0 is success, and so is -1,
// which getZOABinProxy writes when the answer is the local object itself.
namespace Descriptor {
constexpr int32_t kSuccess = 0;
constexpr int32_t kLocalObject = -1;
// Initialisation failed: "bridge configuration is missing", or the servers did not
// start: "failed to start thrift bridge server".
constexpr int32_t kInitializeFailed = 1;
constexpr const char* kNoConfigurationText = "bridge configuration is missing";
constexpr const char* kServersDidNotStartText = "failed to start thrift bridge server";
// The interface's type code cannot be had: "Could not load ZOATypeCode for
// UUID={<first>,<second>}", or the factory found it missing: "ZOATypeCode value was null
// for UUID={<first>,<second>}".
constexpr int32_t kTypeCodeMissing = 1001;
// getLangProxy could not export the local object.
constexpr int32_t kLangProxyFailed = 1002;
constexpr const char* kLangProxyFailedText = "Exception occurred instantiating the proxy object";
// getZOABinProxy could not make the proxy of the remote object.
constexpr int32_t kBinProxyFailed = 1003;
constexpr const char* kBinProxyFailedText = "Exception when instantiating the proxy object";
// The host asked for a proxy version other than 1: "ThriftRpcBridge does not support
// version <version> proxies".
constexpr int32_t kUnsupportedVersion = 1004;
// A factory result with no meaning of its own: "Unknown error occurred - code=<the result
// plus kUnknownResultOffset>".
constexpr int32_t kUnknownResult = 1005;
constexpr int64_t kUnknownResultOffset = 100;
}  // namespace Descriptor

// The ThrException that the connection pool raises locally, as its errorCode reads.
namespace Pool {
constexpr int32_t kBridgeDisabled = kBridgeError + 1001;  // 2026001001
constexpr const char* kBridgeDisabledText = "bridge is disabled";
// "could not connect to [<pool key>]".
constexpr int32_t kCouldNotConnect = kBridgeError + 1002;  // 2026001002
}  // namespace Pool

// The ThrException that the server side sends to a peer. These are the codes that
// ServerErrors::throwToPeer is given and its "*** throwException" line shows; the peer
// reads kBridgeError plus the code (2001 arrives as 2026002001).
namespace Peer {
// No stub under the key the peer sent, or its start stamp is of another run:
// "ThriftServerUtil::lookupProxy( proxy <reference>-<port> not found".
constexpr int32_t kStubNotFound = 2001;
// The table had no entry to erase when a stub's life ended.
constexpr int32_t kStubNotRemoved = 2002;
constexpr const char* kStubNotRemovedText = "proxy not found";
// The local object's call raised the host's system exception; the text is its text.
constexpr int32_t kInvokeSystemException = 2003;
// The local object's call raised anything else.
constexpr int32_t kInvokeUnknownException = 2004;
constexpr const char* kInvokeUnknownExceptionText = "invoke, unknown exception";
// With TbReclaimDeadPeers: a caller that says who it is released a reference it does not
// hold (it never took one, gave it back already, or was reclaimed as gone), and the
// stub's count was left as it was: "ThriftServerUtil::releaseReference( proxy
// <reference>-<port>: <caller> holds no reference on it, refused".
constexpr int32_t kSurplusRelease = 2005;
}  // namespace Peer

// The results of the stub and proxy factories (RpcProxy::getProxy, ZOABinProxy::getProxy),
// which the entry points turn into descriptor codes.
namespace Factory {
constexpr int32_t kMade = 0;          // a new stub's text, or a new proxy
constexpr int32_t kLocalObject = -1;  // the local object itself (ZOABinProxy::getProxy)
constexpr int32_t kNoTypeCode = 1;    // the type code is missing or invalid
constexpr int32_t kNotMade = 2;       // no stub or proxy could be made
}  // namespace Factory

// The results of a proxy's get-interface operation besides 0 (an object) and the remote
// call handle's answers that it passes on.
namespace Interface {
constexpr int32_t kUnavailable = 2;  // no valid type code of that name here, or no proxy
constexpr int32_t kNoObject = 3;     // the peer's answer gave no object
constexpr int32_t kTypePushRefused = 10001;  // the peer refused the pushed type definition
}  // namespace Interface

// The result of starting or stopping the servers: 0 when every one of them started or
// stopped, otherwise one decimal digit per server that did not: 1 the unsecure server
// ('U'), 10 the secure one ('S', stopping only), 100 the kwe-secure one ('W'). So 101 is
// 'U' and 'W'.
enum class Server : int32_t { kUnsecure = 1, kSecure = 10, kKweSecure = 100 };

class ServerFailures {
 public:
  // Counts the server once, however often it is named.
  void add(Server server) {
    if (!has(server)) m_code += static_cast<int32_t>(server);
  }
  bool has(Server server) const { return m_code / static_cast<int32_t>(server) % 10 != 0; }
  // The result as the registry returns it.
  int32_t code() const { return m_code; }

 private:
  int32_t m_code = 0;
};

}  // namespace BridgeErrors
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
