#pragma once
// The plain TCP socket of an outgoing connection ('U'): Thrift's socket, whose waits a
// timer descriptor can end as the TLS socket's can. Thrift's own socket polls such a
// descriptor only when it reads; here a write that cannot go on at once waits for the
// socket and the timer together too, so that a peer which stops reading a large request
// cannot hold the call past its deadline. Without a timer it is Thrift's socket.
// One connection, one thread at a time, like the Thrift socket it extends.
#include <cstdint>
#include <memory>
#include <string>

#include <thrift/transport/TSocket.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class PlainSocket : public apache::thrift::transport::TSocket {
 public:
  PlainSocket(const std::string& host, int port);

  // From now on every wait ends, with TTransportException INTERRUPTED, when `timer`
  // becomes readable; null lets the socket wait without bound again.
  void interruptWhenReadable(std::shared_ptr<int> timer);

  uint32_t write_partial(const uint8_t* buf, uint32_t len) override;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
