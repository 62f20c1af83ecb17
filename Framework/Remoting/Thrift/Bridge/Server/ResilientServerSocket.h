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
// Thread-safe as the Thrift server socket: listen, accept and close run on the server
// loop's thread (close also in the destructor, after that thread has been joined).
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <thrift/transport/TTransportException.h>

#include "Server/AcceptRecovery.h"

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

  void listen() override {
    ServerSocket::listen();
    m_recovery.holdReserve();
  }

  void close() override {
    m_recovery.dropReserve();
    ServerSocket::close();
  }

 protected:
  std::shared_ptr<apache::thrift::transport::TTransport> acceptImpl() override {
    using apache::thrift::transport::TTransportException;
    try {
      return ServerSocket::acceptImpl();
    } catch (const TTransportException& e) {
      // UNKNOWN is what a failed poll or accept raises; INTERRUPTED and NOT_OPEN mean stop.
      if (e.getType() != TTransportException::UNKNOWN) throw;
    } catch (const std::bad_alloc&) {
    }
    m_recovery.afterFailedAccept(this->getSocketFD());
    throw TTransportException(TTransportException::TIMED_OUT, "accept failed; accepting again");
  }

 private:
  AcceptRecovery m_recovery;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
