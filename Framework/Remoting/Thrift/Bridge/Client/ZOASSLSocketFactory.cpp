#include "Client/ZOASSLSocketFactory.h"

#include "Client/ZOASSLSocket.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::transport::TSSLException;
using apache::thrift::transport::TTransportException;

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// Holds the joined key text and wipes it whatever way the load ends.
class SecretText {
 public:
  SecretText() = default;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() {
    if (!m_text.empty()) OPENSSL_cleanse(&m_text[0], m_text.size());
  }
  std::string& text() { return m_text; }

 private:
  std::string m_text;
};

// Stands in when the context has neither a password callback nor a password: OpenSSL
// would otherwise prompt on the terminal, which would stall a server forever.
int noPassword(char*, int, int, void*) { return 0; }

}  // namespace

std::string drainSSLErrors() {
  std::string errors;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    if (!errors.empty()) errors += "; ";
    const char* reason = ERR_reason_error_string(code);
    if (reason != nullptr) {
      errors += reason;
    } else {
      char number[64];
      std::snprintf(number, sizeof number, "SSL error # %lu", code);
      errors += number;
    }
  }
  if (errors.empty()) errors = "error code: 0";
  return errors;
}

ZOASSLSocketFactory::ZOASSLSocketFactory()
    : TSSLSocketFactory(apache::thrift::transport::SSLTLS) {
  // The bridge's one suite, AES256-SHA, exists only up to TLS 1.2, and OpenSSL's
  // cipher list does not govern TLS 1.3 suites: without this cap a TLS 1.3 peer
  // would get a suite the bridge never agreed to. TLS 1.0 and 1.1 are refused as
  // well: every peer runs this same code, so nothing older is ever needed.
  if (SSL_CTX_set_min_proto_version(ctx_->get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx_->get(), TLS1_2_VERSION) != 1) {
    throw TSSLException("SSL_CTX_set_proto_version: " + drainSSLErrors());
  }
}

std::shared_ptr<apache::thrift::transport::TSSLSocket> ZOASSLSocketFactory::createSocket(
    const std::string& host, int port) {
  return createClientSocket(host, port);
}

std::shared_ptr<apache::thrift::transport::TSSLSocket> ZOASSLSocketFactory::createSocket(THRIFT_SOCKET socket) {
  return createSocket(socket, nullptr);
}

std::shared_ptr<apache::thrift::transport::TSSLSocket> ZOASSLSocketFactory::createSocket(
    THRIFT_SOCKET socket, std::shared_ptr<THRIFT_SOCKET> interruptListener) {
  auto accepted = std::make_shared<ZOASSLSocket>(ctx_, socket, std::move(interruptListener));
  setUp(*accepted);
  return accepted;
}

std::shared_ptr<ZOASSLSocket> ZOASSLSocketFactory::createClientSocket(const std::string& host, int port) {
  auto socket = std::make_shared<ZOASSLSocket>(ctx_, host, port);
  setUp(*socket);
  return socket;
}

void ZOASSLSocketFactory::setUp(ZOASSLSocket& socket) {
  socket.server(server());
  if (!m_access && !server()) {
    m_access = std::make_shared<apache::thrift::transport::DefaultClientAccessManager>();
  }
  if (m_access) socket.access(m_access);
}

void ZOASSLSocketFactory::access(
    std::shared_ptr<apache::thrift::transport::AccessManager> manager) {
  m_access = manager;
  TSSLSocketFactory::access(std::move(manager));
}

void ZOASSLSocketFactory::kwe_loadPrivateKey(const char* const* privateKey, int count) {
  if (privateKey == nullptr) {
    throw TTransportException(TTransportException::BAD_ARGS,
                              "kwe_loadPrivateKey: <privateKey> is NULL");
  }
  if (kwe_SSL_CTX_use_PrivateKey_string(ctx_->get(), privateKey, count, SSL_FILETYPE_PEM) == 0) {
    throw TSSLException("kwe_SSL_CTX_use_PrivateKey_string: " + drainSSLErrors());
  }
}

int kwe_SSL_CTX_use_PrivateKey_string(SSL_CTX* ctx, const char* const* lines, int count, int type) {
  if (ctx == nullptr || lines == nullptr) {
    ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  if (type != SSL_FILETYPE_PEM) {
    ERR_raise(ERR_LIB_SSL, SSL_R_BAD_SSL_FILETYPE);
    return 0;
  }
  SecretText joined;
  for (int i = 0; i < count; ++i) {
    if (lines[i] == nullptr) {
      ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
      return 0;
    }
    joined.text() += lines[i];
    joined.text() += '\n';
  }
  if (joined.text().size() > static_cast<size_t>(INT32_MAX)) {
    ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
    return 0;
  }
  // A read-only memory BIO reads the text in place; no copy is left behind.
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(joined.text().data(), static_cast<int>(joined.text().size())));
  if (!bio) {
    ERR_raise(ERR_LIB_SSL, ERR_R_BUF_LIB);
    return 0;
  }
  pem_password_cb* passwordCallback = SSL_CTX_get_default_passwd_cb(ctx);
  void* passwordData = SSL_CTX_get_default_passwd_cb_userdata(ctx);
  if (passwordCallback == nullptr && passwordData == nullptr) passwordCallback = noPassword;
  std::unique_ptr<EVP_PKEY, PKeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, passwordData));
  if (!key) {
    ERR_raise(ERR_LIB_SSL, ERR_R_PEM_LIB);
    return 0;
  }
  return SSL_CTX_use_PrivateKey(ctx, key.get()) == 1 ? 1 : 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
