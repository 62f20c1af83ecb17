#pragma once
// A port bound on loopback but not listening: connects to it are refused, and no server
// of a test running beside this one can take the port meanwhile (a port that was merely
// free a moment ago can be).
#include <unistd.h>

#include <cstdint>

#include "support/LoopbackSocket.h"

namespace zoatest {

class ClosedPort {
 public:
  ClosedPort() : m_fd(bindLoopback(0, &m_port)) {}
  ~ClosedPort() { ::close(m_fd); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  // 0 when no port could be bound.
  int32_t port() const { return m_port; }

 private:
  int32_t m_port = 0;
  int m_fd;
};

}  // namespace zoatest
