#include "Client/ZOASSLSocket.h"

#include <openssl/ssl.h>

#include <utility>

#include "Client/ScopedSigpipeBlock.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::transport::TSSLSocket;

ZOASSLSocket::ZOASSLSocket(std::shared_ptr<apache::thrift::transport::SSLContext> ctx,
                           const std::string& host, int port)
    : TSSLSocket(std::move(ctx), host, port) {}

// The base destructor closes too, but by then this class's close() is no longer the
// one called; closing here keeps the close_notify write guarded.
ZOASSLSocket::~ZOASSLSocket() {
  try {
    close();
  } catch (...) {
    // close() reports its own failures through Thrift's output hook.
  }
}

bool ZOASSLSocket::peek() {
  ScopedSigpipeBlock guard;
  return TSSLSocket::peek();
}

void ZOASSLSocket::close() {
  ScopedSigpipeBlock guard;
  TSSLSocket::close();
}

uint32_t ZOASSLSocket::read(uint8_t* buf, uint32_t len) {
  ScopedSigpipeBlock guard;
  return TSSLSocket::read(buf, len);
}

void ZOASSLSocket::write(const uint8_t* buf, uint32_t len) {
  ScopedSigpipeBlock guard;
  TSSLSocket::write(buf, len);
}

uint32_t ZOASSLSocket::write_partial(const uint8_t* buf, uint32_t len) {
  ScopedSigpipeBlock guard;
  return TSSLSocket::write_partial(buf, len);
}

void ZOASSLSocket::flush() {
  ScopedSigpipeBlock guard;
  TSSLSocket::flush();
}

bool ZOASSLSocket::hasPendingDataToRead() {
  ScopedSigpipeBlock guard;
  return TSSLSocket::hasPendingDataToRead();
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
