/*
 * Derives the three keepalive times from one idle setting and sets them on a socket.
 */
#include "Frame/TcpKeepAlive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {
constexpr int32_t kProbes = 3;
}  // namespace

TcpKeepAlive TcpKeepAlive::forIdleTime(int32_t idleSec) {
  TcpKeepAlive times;
  times.idleSec = idleSec;
  // Whole-number division: 60 gives probes 20 s apart, 60 + 3 * 20 = 120 s in all; 2 / 3 gives 0,
  // which the lower bound raises to 1.
  times.intervalSec = std::max<int32_t>(1, idleSec / kProbes);
  times.probes = kProbes;
  return times;
}

bool TcpKeepAlive::applyTo(int fd) const {
  const int on = 1;
  bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
  // The call stands before "&& ok" so that it still runs after an earlier option was refused.
  ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSec, sizeof idleSec) == 0 && ok;
  ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSec, sizeof intervalSec) == 0 && ok;
  ok = ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0 && ok;
  return ok;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
