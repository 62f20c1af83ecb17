#pragma once
// The client-side TLS socket of the bridge: Thrift's TLS socket with SIGPIPE kept
// away from the calling thread during every operation that can write (the handshake,
// reads that renegotiate, writes, the close_notify of close). Client connections run
// on the host's threads, whose signal mask the bridge does not own, and a server that
// closed first would otherwise end the host process. While a connection is set up, a
// deadline's timer can interrupt every wait of the handshake and the first exchange.
// One connection, one thread at a time, like the Thrift socket it extends.
#include <memory>
#include <string>

#include <thrift/transport/TSSLSocket.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ZOASSLSocket : public apache::thrift::transport::TSSLSocket {
 public:
  ZOASSLSocket(std::shared_ptr<apache::thrift::transport::SSLContext> ctx, const std::string& host,
               int port);
  ~ZOASSLSocket() override;

  bool peek() override;
  void close() override;
  uint32_t read(uint8_t* buf, uint32_t len) override;
  void write(const uint8_t* buf, uint32_t len) override;
  uint32_t write_partial(const uint8_t* buf, uint32_t len) override;
  void flush() override;
  bool hasPendingDataToRead() override;

  // From now on every wait of the socket also ends, with TTransportException
  // INTERRUPTED, when `timer` becomes readable (the setup's deadline); null lets the
  // socket wait without bound again.
  void interruptWhenReadable(std::shared_ptr<int> timer);
  // Whether the TLS handshake has completed.
  bool handshakeDone() const;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
