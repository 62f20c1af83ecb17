#pragma once
// A listening socket of a bridge server (plain or TLS) whose accept survives failures
// that pass: running out of file descriptors (EMFILE, ENFILE), of socket buffers or of
// memory. The Thrift server loop ends for good on any accept failure other than a
// time-out, so that a burst of connections that exhausts the process's descriptors would
// leave the server deaf after the burst is over. Such a failure is reported by Thrift
// itself (its repeats limited by the bridge's output hook), then handled by
// AcceptRecovery: at the descriptor limit the pending connection is refused with the
// reserve descriptors, and the failure becomes a time-out, on which the loop accepts
// again. An interrupt (stop) and a closed socket still end the loop.
//
// The server's opt-in bounds act here too (ServerBounds): with the idle time-out the
// accept waits no longer than to the earliest deadline of the server's connections and
// ends those whose deadline has passed (ConnectionDeadlines), woken by a descriptor of its
// own when the server stops; with the connection cap a connection beyond it is accepted
// and ended at once (ConnectionCap); with keepalive every accepted socket gets it.
// Thread-safe as the Thrift server socket: listen, accept and close run on the server
// loop's thread (close also in the destructor, after that thread has been joined);
// interrupt may come from any thread, and m_wakeMutex keeps it from writing to the wake
// descriptor while close closes it.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include "Frame/TcpKeepAlive.h"
#include "Server/AcceptRecovery.h"
#include "Server/ConnectionCap.h"
#include "Server/ConnectionDeadlines.h"
#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

template <class ServerSocket>
class ResilientServerSocket : public ServerSocket {
 public:
  // serverId names the server in the lines of AcceptRecovery; the other arguments are
  // the Thrift server socket's.
  template <class... Args>
  explicit ResilientServerSocket(std::string serverId, Args&&... args)
      : ServerSocket(std::forward<Args>(args)...), m_recovery(std::move(serverId)) {}

  ~ResilientServerSocket() override { closeWake(); }

  // The server's bounds, given before it listens; each may be absent (null, 0).
  void bound(std::shared_ptr<ConnectionDeadlines> deadlines, std::shared_ptr<ConnectionCap> cap,
             int32_t keepAliveSec) {
    m_deadlines = std::move(deadlines);
    m_cap = std::move(cap);
    m_keepAliveSec = keepAliveSec;
  }

  void listen() override {
    ServerSocket::listen();
    m_recovery.holdReserve();
    if (m_deadlines) {
      Threading::MutexLock_20_0 lock(m_wakeMutex);
      if (m_wake < 0) m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
  }

  void interrupt() override {
    ServerSocket::interrupt();
    Threading::MutexLock_20_0 lock(m_wakeMutex);
    if (m_wake >= 0) (void)!::eventfd_write(m_wake, 1);
  }

  void close() override {
    closeWake();
    m_recovery.dropReserve();
    ServerSocket::close();
  }

 protected:
  std::shared_ptr<apache::thrift::transport::TTransport> acceptImpl() override {
    using apache::thrift::transport::TTransportException;
    if (m_deadlines) awaitConnection();
    std::shared_ptr<apache::thrift::transport::TTransport> client;
    try {
      client = ServerSocket::acceptImpl();
    } catch (const TTransportException& e) {
      // UNKNOWN is what a failed poll or accept raises; INTERRUPTED and NOT_OPEN mean stop.
      if (e.getType() != TTransportException::UNKNOWN) throw;
    } catch (const std::bad_alloc&) {
    }
    if (!client) {
      m_recovery.afterFailedAccept(this->getSocketFD());
      throw TTransportException(TTransportException::TIMED_OUT, "accept failed; accepting again");
    }
    return admitted(std::move(client));
  }

 private:
  // Ends the connections whose deadline has passed until a connection is pending or the
  // server stops (or the listening socket fails, which Thrift's accept then reports).
  void awaitConnection() {
    for (;;) {
      int waitMs = m_deadlines->endOverdue();
      int wake = -1;
      {
        Threading::MutexLock_20_0 lock(m_wakeMutex);
        wake = m_wake;
      }
      // Without a wake descriptor a stop is seen at the next look.
      if (wake < 0 && waitMs > kLookWithoutWakeMs) waitMs = kLookWithoutWakeMs;
      pollfd fds[2] = {{this->getSocketFD(), POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(fds, wake >= 0 ? 2 : 1, waitMs) != 0) return;
    }
  }

  // The accepted connection, or a time-out that lets the loop accept on when the cap
  // refuses it.
  std::shared_ptr<apache::thrift::transport::TTransport> admitted(
      std::shared_ptr<apache::thrift::transport::TTransport> client) {
    using apache::thrift::transport::TSocket;
    using apache::thrift::transport::TTransportException;
    const auto socket = std::dynamic_pointer_cast<TSocket>(client);
    const int fd = socket ? socket->getSocketFD() : -1;
    if (m_cap && m_cap->full()) {
      // The end first, so that the peer reads an orderly end even though what it sent is
      // never read.
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
      client->close();
      m_cap->refused();
      throw TTransportException(TTransportException::TIMED_OUT, "connection beyond the cap closed; accepting again");
    }
    if (m_keepAliveSec > 0 && fd >= 0) (void)TcpKeepAlive::forIdleTime(m_keepAliveSec).applyTo(fd);
    return client;
  }

  void closeWake() {
    Threading::MutexLock_20_0 lock(m_wakeMutex);
    if (m_wake >= 0) ::close(m_wake);
    m_wake = -1;
  }

  static constexpr int kLookWithoutWakeMs = 100;

  AcceptRecovery m_recovery;
  std::shared_ptr<ConnectionDeadlines> m_deadlines;
  std::shared_ptr<ConnectionCap> m_cap;
  int32_t m_keepAliveSec = 0;
  Threading::Mutex_20_0 m_wakeMutex;
  int m_wake ZOA_GUARDED_BY(m_wakeMutex) = -1;  // readable once interrupt() was called
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
