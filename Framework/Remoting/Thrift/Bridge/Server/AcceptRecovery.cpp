#include "Server/AcceptRecovery.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

AcceptRecovery::AcceptRecovery(std::string serverId) : m_serverId(std::move(serverId)) {}

AcceptRecovery::~AcceptRecovery() { dropReserve(); }

void AcceptRecovery::holdReserve() {
  while (m_held < kReserveSize) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    m_reserve[m_held++] = fd;
  }
}

void AcceptRecovery::dropReserve() {
  while (m_held > 0) ::close(m_reserve[--m_held]);
}

AcceptRecovery::Outcome AcceptRecovery::refuseOne(int listenFd, int* error) {
  *error = 0;
  if (m_held == 0) return kStillFailing;
  ::close(m_reserve[--m_held]);
  Outcome outcome = kNothingPending;
  // The poll keeps the accept from waiting should the listening socket block.
  pollfd pending{listenFd, POLLIN, 0};
  const int ready = ::poll(&pending, 1, 0);
  if (ready < 0) {
    *error = errno;
    outcome = kStillFailing;
  } else if (ready > 0 && (pending.revents & POLLIN) != 0) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      // The end first, so that the peer reads an orderly end even though what it sent
      // is never read (closing with unread bytes sends a reset after it).
      ::shutdown(fd, SHUT_RDWR);
      // Closing the socket and taking its slot back as a reserve in one step.
      if (m_held > 0 && ::dup3(m_reserve[0], fd, O_CLOEXEC) == fd) {
        m_reserve[m_held++] = fd;
      } else {
        ::close(fd);
      }
      outcome = kRefused;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
      *error = errno;
      outcome = kStillFailing;
    }
  }
  holdReserve();
  return outcome;
}

AcceptRecovery::Outcome AcceptRecovery::afterFailedAccept(int listenFd) {
  // A reserve lost to another thread's open comes back once a descriptor is free again.
  holdReserve();
  const bool hadReserve = m_held > 0;
  int error = 0;
  const Outcome outcome = refuseOne(listenFd, &error);
  switch (outcome) {
    case kRefused:
      ZOA_TRACE(kTraceGs, "T_Server: [" << m_serverId
                                        << "]: state=Up, no descriptor for a new connection,"
                                           " connection refused, accepting again, pid="
                                        << processId());
      m_refusedLine.write("*** T_Server: [" + m_serverId +
                          "]: no descriptor for a new connection, connection refused; the server "
                          "accepts on");
      break;
    case kNothingPending:
      ZOA_TRACE(kTraceGs, "T_Server: [" << m_serverId
                                        << "]: state=Up, accept failed, no connection pending,"
                                           " accepting again, pid="
                                        << processId());
      break;
    case kStillFailing:
      ZOA_TRACE(kTraceGs, "T_Server: [" << m_serverId << "]: state=Up, accept failed, "
                                        << (hadReserve ? std::string("refusal failed: ") +
                                                             std::strerror(error)
                                                       : std::string("no descriptor in reserve"))
                                        << ", accepting again in " << kRetryPause.count()
                                        << " ms, pid=" << processId());
      std::this_thread::sleep_for(kRetryPause);
      break;
  }
  return outcome;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
