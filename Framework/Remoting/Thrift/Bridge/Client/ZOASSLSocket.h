#pragma once
// The TLS socket of the bridge, both roles: Thrift's TLS socket, whose session reads and
// writes through a socket BIO that sends with MSG_NOSIGNAL (NoSignalSocketBio). Client
// connections run on the host's threads, whose signal mask the bridge does not own, and
// a server thread writes replies to peers that may have gone: with OpenSSL's own socket
// BIO a peer that closed first would raise SIGPIPE and end the host process. No signal
// mask is changed on any call. While a connection is set up, a deadline's timer can
// interrupt every wait of the handshake and the first exchange.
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
  // A client socket to host:port.
  ZOASSLSocket(std::shared_ptr<apache::thrift::transport::SSLContext> ctx, const std::string& host,
               int port);
  // A socket on an accepted connection; the listener, when given, interrupts its waits.
  ZOASSLSocket(std::shared_ptr<apache::thrift::transport::SSLContext> ctx, THRIFT_SOCKET socket,
               std::shared_ptr<THRIFT_SOCKET> interruptListener);

  // The three calls with which the base starts a session that is not there yet.
  uint32_t read(uint8_t* buf, uint32_t len) override;
  void write(const uint8_t* buf, uint32_t len) override;
  uint32_t write_partial(const uint8_t* buf, uint32_t len) override;

  // From now on every wait of the socket also ends, with TTransportException
  // INTERRUPTED, when `timer` becomes readable (the setup's deadline); null lets the
  // socket wait without bound again.
  void interruptWhenReadable(std::shared_ptr<int> timer);
  // Whether the TLS handshake has completed.
  bool handshakeDone() const;

 private:
  // The session, made as Thrift makes it but reading and writing through the bridge's
  // BIO; called before every call of the base that would make the session itself (the
  // others, close included, use the session only when there is one).
  void startSession();
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
