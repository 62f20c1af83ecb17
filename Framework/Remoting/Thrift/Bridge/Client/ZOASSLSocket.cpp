#include "Client/ZOASSLSocket.h"

#include <openssl/ssl.h>

#include <utility>

#include <thrift/transport/TTransportException.h>

#include "Client/NoSignalSocketBio.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::transport::TSSLException;
using apache::thrift::transport::TSSLSocket;

ZOASSLSocket::ZOASSLSocket(std::shared_ptr<apache::thrift::transport::SSLContext> ctx,
                           const std::string& host, int port)
    : TSSLSocket(std::move(ctx), host, port) {}

ZOASSLSocket::ZOASSLSocket(std::shared_ptr<apache::thrift::transport::SSLContext> ctx,
                           THRIFT_SOCKET socket, std::shared_ptr<THRIFT_SOCKET> interruptListener)
    : TSSLSocket(std::move(ctx), socket, std::move(interruptListener)) {}

// Thrift makes the session on the first read or write with OpenSSL's socket BIO; made
// here first, the base finds it and uses it as it is.
void ZOASSLSocket::startSession() {
  if (ssl_ != nullptr || !TSocket::isOpen()) return;
  initializeHandshakeParams();  // non-blocking descriptor, the session on a plain BIO
  if (ssl_ == nullptr) return;  // the base closed the socket and said why
  BioHandle bio = newNoSignalSocketBio(static_cast<int>(socket_));
  if (!bio) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    throw TSSLException("BIO_new: cannot make the socket BIO");
  }
  // One reference serves both directions; the session frees the plain BIO it had.
  SSL_set_bio(ssl_, bio.get(), bio.get());
  bio.release();
}

uint32_t ZOASSLSocket::read(uint8_t* buf, uint32_t len) {
  startSession();
  return TSSLSocket::read(buf, len);
}

void ZOASSLSocket::write(const uint8_t* buf, uint32_t len) {
  startSession();
  TSSLSocket::write(buf, len);
}

uint32_t ZOASSLSocket::write_partial(const uint8_t* buf, uint32_t len) {
  startSession();
  return TSSLSocket::write_partial(buf, len);
}

// Thrift's own interrupt listener, meant for a server's pipe: its TLS waits poll it
// with the socket and end when it is readable, which a timer descriptor is once it
// has expired.
void ZOASSLSocket::interruptWhenReadable(std::shared_ptr<int> timer) {
  interruptListener_ = std::move(timer);
}

bool ZOASSLSocket::handshakeDone() const { return ssl_ != nullptr && SSL_is_init_finished(ssl_) == 1; }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
