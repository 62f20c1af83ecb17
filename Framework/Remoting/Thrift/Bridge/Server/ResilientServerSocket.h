#pragma once
// A listening socket of a bridge server (plain or TLS) whose accept survives failures
// that pass: running out of file descriptors (EMFILE, ENFILE), of socket buffers or
// of memory. The Thrift server loop ends for good on any accept failure other than a
// time-out, so that a burst of connections that exhausts the process's descriptors
// would leave the server deaf after the burst is over. Such a failure is reported by
// Thrift itself, then turned into a time-out after a pause (the pending connection
// stays queued in the kernel, and the loop would otherwise spin), and the loop accepts
// again. An interrupt (stop) and a closed socket still end the loop.
// Thread-safe as the Thrift server socket: accept runs on the server thread only.
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include <thrift/transport/TTransportException.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

template <class ServerSocket>
class ResilientServerSocket : public ServerSocket {
 public:
  using ServerSocket::ServerSocket;

  static constexpr std::chrono::milliseconds kRetryPause{250};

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
    std::this_thread::sleep_for(kRetryPause);
    throw TTransportException(TTransportException::TIMED_OUT, "accept failed; retrying");
  }
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
