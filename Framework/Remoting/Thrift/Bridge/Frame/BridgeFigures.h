#pragma once
// The bridge's own live figures, the ones that no table or pool keeps: the service calls
// that came in and went out, their failures by kind, the exceptions that the objects on
// either side raised, and the remote object proxies alive. Each is a counter incremented
// once where its event happens and read while service goes on; the figures are read one
// by one, so a set read together is no single instant (a call may be counted while its
// failure is not yet).
// Thread-safe: relaxed atomics only; nothing here takes a lock.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace BridgeFigures {

// How a call that came in failed.
enum class IncomingFailure : size_t {
  // ThrException sent to the peer (Frame/BridgeErrors.h, namespace Peer): no stub under
  // the key or a start stamp of another run (2001), the table had no entry to erase
  // (2002), the object's call raised the host's system exception (2003) or anything else
  // (2004).
  kStubNotFound,
  kStubNotRemoved,
  kInvokeSystemException,
  kInvokeUnknownException,
  // A message that broke the protocol or its budget: its connection was ended.
  kRefusedMessage,
  // A failure that was not Thrift's (no memory, say) ended the connection.
  kConnectionClosed,
};
constexpr size_t kIncomingFailureKinds = 6;

// How a call that went out failed, as the remote call handle saw it.
enum class OutgoingFailure : size_t {
  kTransport,        // the connection broke or the peer went away mid-call
  kBridgeDisabled,   // kernel event 0 or 2 disabled outgoing calls (2026001001)
  kCouldNotConnect,  // no connection could be set up (2026001002)
  kRefusedByPeer,    // the peer answered with a ThrException of its own (2026002001...)
  kUnknown,          // anything else
};
constexpr size_t kOutgoingFailureKinds = 5;

// The names the figures line gives the kinds ("stubNotFound", "transport", ...).
const char* nameOf(IncomingFailure kind);
const char* nameOf(OutgoingFailure kind);

// Every counter, each read on its own.
struct Counts {
  uint64_t callsIn = 0;    // BridgeServer requests the servers dispatched, of any method
  uint64_t callsOut = 0;   // service calls this process's remote call handles sent
  uint64_t raisedIn = 0;   // invokes answered with the local object's exception
  uint64_t raisedOut = 0;  // invokes whose remote object raised
  std::array<uint64_t, kIncomingFailureKinds> failedIn{};
  std::array<uint64_t, kOutgoingFailureKinds> failedOut{};
  int64_t proxies = 0;  // remote object proxies alive
};
Counts counts();

void countCallIn();
void countCallOut();
void countRaisedIn();
void countRaisedOut();
void countFailedIn(IncomingFailure kind);
void countFailedOut(OutgoingFailure kind);
// The failure that a ThrException code sent to a peer stands for (2001 to 2004, before
// the base is added); other codes are not counted.
void countSentToPeer(int32_t code);
// The failure that a ThrException's errorCode, as the remote call handle caught it,
// stands for: the pool's own codes by name, every other code as refused by the peer.
void countFailedOut(int32_t errorCode);

// Counts one remote object proxy for as long as it lives: a member of the proxy, so that
// a construction that throws counts nothing in the end.
class LiveProxy {
 public:
  LiveProxy();
  ~LiveProxy();
  LiveProxy(const LiveProxy&) = delete;
  LiveProxy& operator=(const LiveProxy&) = delete;
};

}  // namespace BridgeFigures
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
