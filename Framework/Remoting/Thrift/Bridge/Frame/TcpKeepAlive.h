#pragma once
// TCP keepalive for the bridge's connections, outgoing and incoming ("TbTcpKeepAliveSec"):
// after that many seconds without traffic the kernel probes the peer, every third of that
// time (at least a second) three times, and ends the connection when no probe is answered,
// so that a peer which vanished from the network (a machine switched off, a cable pulled)
// is found on an idle connection after about twice the setting instead of never. A peer
// that is merely slow answers the probes; a connection with a call in flight is bounded by
// the call deadline, not by keepalive.
// Thread-safe: stateless.
#include <cstdint>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct TcpKeepAlive {
  int32_t idleSec = 0;      // TCP_KEEPIDLE: silence before the first probe
  int32_t intervalSec = 0;  // TCP_KEEPINTVL: between probes
  int32_t probes = 0;       // TCP_KEEPCNT: unanswered probes that end the connection

  // The times derived from the setting (idleSec > 0).
  static TcpKeepAlive forIdleTime(int32_t idleSec);

  // Switches keepalive on for the socket with these times; false when the socket refused
  // an option (the others stay set). Costs four system calls: made once per connection.
  bool applyTo(int fd) const;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
