#pragma once
// What a bridge server's accept loop does after a failed accept. At the descriptor
// limit (EMFILE, ENFILE) the kernel keeps the connection queued, and a loop that only
// retried would leave it, and every later one, in the backlog unserved. So the server
// keeps two descriptors in reserve (on /dev/null): after a failure it gives one up,
// accepts the pending connection into it, ends that connection (the peer sees an
// orderly end) and turns its descriptor into a copy of the other reserve in one step, so
// that no other thread of the process (another server's loop at the same limit) can take
// the slot in between; then it accepts on. Each such refusal is reported by one
// always-written line, at most one a second with the count of those left out. Only a
// failure that the reserve cannot help (no reserve held, no memory, no buffers) pauses
// the loop before the next accept, so that it does not spin on the queued connection.
// A successful accept costs nothing here: the reserve is taken once, at listen.
// Not thread-safe: owned by one listening socket and used on its server loop's thread.
#include <chrono>
#include <string>

#include "Frame/ThrottledLine.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class AcceptRecovery {
 public:
  enum Outcome {
    kRefused,         // a pending connection was accepted into the reserve and ended
    kNothingPending,  // the failed connection has gone; the next accept may proceed
    kStillFailing,    // nothing could be refused; the loop has paused
  };

  static constexpr std::chrono::milliseconds kRetryPause{250};

  // serverId: the T_Server's identity, for the lines that name this server.
  explicit AcceptRecovery(std::string serverId);
  ~AcceptRecovery();
  AcceptRecovery(const AcceptRecovery&) = delete;
  AcceptRecovery& operator=(const AcceptRecovery&) = delete;

  static constexpr int kReserveSize = 2;

  // Takes the reserve descriptors that are not held; stays without them when the process
  // has none to spare (the next failure tries again).
  void holdReserve();
  void dropReserve();
  int reserveHeld() const { return m_held; }

  // After an accept on listenFd failed: refuses one pending connection with the
  // reserve, or pauses for kRetryPause when it cannot. Writes the lines.
  Outcome afterFailedAccept(int listenFd);

 private:
  Outcome refuseOne(int listenFd, int* error);

  const std::string m_serverId;
  int m_reserve[kReserveSize] = {-1, -1};  // m_reserve[0 .. m_held) are open
  int m_held = 0;
  ThrottledLine m_refusedLine;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
