#pragma once
// The one deadline of a new connection's setup (its connect and, for TLS, the handshake
// and the first exchange), fixed when the setup starts. The connect takes what is left
// of it as its own time-out; the TLS steps are bounded by a timer descriptor that
// becomes readable when the deadline passes: the TLS socket polls it together with the
// socket whenever the handshake or the exchange waits, and gives up once it fires,
// however the peer spreads its bytes over the wait.
// Not thread-safe: owned by the one connection whose setup it bounds.
#include <time.h>

#include <cstdint>
#include <memory>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class SetupDeadline {
 public:
  SetupDeadline() = default;  // no deadline until start
  SetupDeadline(const SetupDeadline&) = delete;
  SetupDeadline& operator=(const SetupDeadline&) = delete;

  // The deadline is timeoutMs (> 0) from now.
  void start(int32_t timeoutMs);
  // Drops the deadline and the timer (the socket must have let go of it first).
  void stop();

  bool set() const { return m_timeoutMs > 0; }
  int32_t timeoutMs() const { return m_timeoutMs; }
  // The milliseconds left, rounded up and at least 1 (a connect time-out of 0 would
  // mean none).
  int32_t remainingMs() const;
  bool passed() const;

  // A descriptor that becomes readable when the deadline passes, made on the first
  // call; the socket that polls it shares it, and it is closed when the last holder
  // lets go. Throws apache::thrift::transport::TTransportException when none can be
  // had.
  std::shared_ptr<int> timer();

 private:
  int32_t m_timeoutMs = 0;
  timespec m_deadline{};  // CLOCK_MONOTONIC
  std::shared_ptr<int> m_timer;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
