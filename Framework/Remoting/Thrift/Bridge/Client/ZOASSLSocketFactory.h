#pragma once
// The Thrift TLS socket factory of the bridge: the library's version-flexible factory
// restricted to TLS 1.2 (the only protocol version that carries the bridge's single
// cipher suite), plus a loader that installs a private key given as PEM text lines.
// Not thread-safe: a factory belongs to one server or one client connection.
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include <thrift/transport/TSSLSocket.h>

#include "Client/ZOASSLSocket.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ZOASSLSocketFactory : public apache::thrift::transport::TSSLSocketFactory {
 public:
  // Throws TSSLException when the protocol bounds cannot be set.
  ZOASSLSocketFactory();

  // Installs the key whose PEM text is given as lines (line breaks removed). A null
  // list throws TTransportException(BAD_ARGS); a key that does not parse or does not
  // match the certificate throws TSSLException. The key text never appears in an error.
  void kwe_loadPrivateKey(const char* const* privateKey, int count);

  SSL_CTX* context() { return ctx_->get(); }

  // The sockets of the bridge, client and server side, are ZOASSLSocket, whose writes
  // never raise SIGPIPE; otherwise set up exactly as the Thrift factory sets up its own.
  std::shared_ptr<apache::thrift::transport::TSSLSocket> createSocket(const std::string& host,
                                                                      int port) override;
  // The sockets of accepted connections (TSSLServerSocket makes them with these two).
  std::shared_ptr<apache::thrift::transport::TSSLSocket> createSocket(THRIFT_SOCKET socket) override;
  std::shared_ptr<apache::thrift::transport::TSSLSocket> createSocket(
      THRIFT_SOCKET socket, std::shared_ptr<THRIFT_SOCKET> interruptListener) override;
  using TSSLSocketFactory::createSocket;
  // The same socket, as the class it is.
  std::shared_ptr<ZOASSLSocket> createClientSocket(const std::string& host, int port);

  void access(std::shared_ptr<apache::thrift::transport::AccessManager> manager) override;

 private:
  // The role and the access manager, as the Thrift factory gives them to its sockets.
  void setUp(ZOASSLSocket& socket);

  // The Thrift factory keeps its copy private; sockets made here need it too.
  std::shared_ptr<apache::thrift::transport::AccessManager> m_access;
};

// Reads the lines, in order, as the text of a PEM file and installs the private key
// in ctx (any PEM private-key form; encrypted keys use the context's password
// callback). type must be SSL_FILETYPE_PEM. 1 on success, 0 with the reason queued in
// the OpenSSL error queue.
int kwe_SSL_CTX_use_PrivateKey_string(SSL_CTX* ctx, const char* const* lines, int count, int type);

// The OpenSSL error queue drained into one text, reasons joined with "; " (the form
// the Thrift library gives its own TLS errors).
std::string drainSSLErrors();

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
