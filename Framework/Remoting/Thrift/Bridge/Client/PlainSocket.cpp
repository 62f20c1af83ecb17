/*
 * Sends on a TCP socket so that waiting for buffer space cannot outlast a timer descriptor.
 * interruptWhenReadable stores the descriptor in the base socket's own field, which its reads
 * poll; write_partial then sends without blocking and, when the kernel takes nothing, polls the
 * socket and the timer together before it tries again.
 */
#include "Client/PlainSocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include <thrift/transport/TTransportException.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::GlobalOutput;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransportException;

PlainSocket::PlainSocket(const std::string& host, int port) : TSocket(host, port) {}

// Sharing ownership keeps the descriptor open for as long as this socket may poll it.
void PlainSocket::interruptWhenReadable(std::shared_ptr<int> timer) { interruptListener_ = std::move(timer); }

uint32_t PlainSocket::write_partial(const uint8_t* buf, uint32_t len) {
  if (!interruptListener_) return TSocket::write_partial(buf, len);
  if (socket_ == THRIFT_INVALID_SOCKET) {
    throw TTransportException(TTransportException::NOT_OPEN, "Called write on non-open socket");
  }
  for (;;) {
    // Without waiting: the socket may take only part of the request, and a blocking
    // send would wait for the rest however long the peer lets it.
    const ssize_t sent = ::send(socket_, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    // A partial count is a normal result; the base class's write calls again for the rest.
    if (sent > 0) return static_cast<uint32_t>(sent);
    if (sent == 0) throw TTransportException(TTransportException::NOT_OPEN, "Socket send returned 0.");
    // Saved at once, since the logging below may change errno.
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EWOULDBLOCK) {
      GlobalOutput.perror("TSocket::write_partial() send() " + getSocketInfo(), error);
      const bool gone = error == EPIPE || error == ECONNRESET || error == ENOTCONN;
      throw TTransportException(gone ? TTransportException::NOT_OPEN : TTransportException::UNKNOWN,
                                "write() send()", error);
    }
    // There is no poll time-out: the socket, the timer or a signal ends the wait. An error on the
    // socket ends it too, and the next send reports it.
    pollfd fds[2] = {{socket_, POLLOUT, 0}, {*interruptListener_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno != EINTR) {
      const int pollError = errno;
      GlobalOutput.perror("TSocket::write_partial() poll() " + getSocketInfo(), pollError);
      throw TTransportException(TTransportException::UNKNOWN, "write() poll()", pollError);
    }
    // The timer is tested even if the socket became writable as well, so a passed deadline wins.
    // The expiry is left unread, and the descriptor stays readable until the timer is set again.
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
      throw TTransportException(TTransportException::INTERRUPTED, "Interrupted");
    }
  }
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
