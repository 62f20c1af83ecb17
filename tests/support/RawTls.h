#pragma once
// Plain OpenSSL peers for the transport-security tests: a client and a one-shot
// server whose settings each test chooses, so that the bridge's factories can be
// checked against peers that are not built from them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/ScopedSigpipeBlock.h"
#include "support/LoopbackSocket.h"

namespace zoatest {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    std::swap(m_fd, o.m_fd);
    return *this;
  }
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int get() const { return m_fd; }
  // Closes with SO_LINGER 0, so the peer sees a reset rather than an orderly end.
  void abort() {
    if (m_fd < 0) return;
    linger l{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(m_fd);
    m_fd = -1;
  }

 private:
  int m_fd;
};

// For test threads that do raw TLS I/O: a peer that closed first must not end the
// test program with SIGPIPE.
inline void blockSigpipeInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

inline Fd connectLoopback(int port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fd();
  return fd;
}

// A listening socket on 127.0.0.1 with a port the kernel picks.
inline Fd listenLoopback(int* port) {
  int32_t bound = 0;
  Fd fd(zoatest::bindLoopback(4, &bound));
  *port = bound;
  return fd;
}

inline std::string drainErrors() {
  std::string text;
  unsigned long code;
  char buf[256];
  while ((code = ERR_get_error()) != 0) {
    ERR_error_string_n(code, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

// One TLS client connection made with plain OpenSSL.
struct RawClient {
  Fd fd;
  SslCtxPtr ctx;
  SslPtr ssl;
  bool handshakeOk = false;
  std::string error;

  std::string cipher() const { return ssl ? SSL_get_cipher_name(ssl.get()) : ""; }
  std::string version() const { return ssl ? SSL_get_version(ssl.get()) : ""; }
};

// Connects to 127.0.0.1:port; configure adjusts the context (suites, versions)
// before the handshake. The server's certificate is not checked.
inline std::unique_ptr<RawClient> rawConnect(int port,
                                             const std::function<void(SSL_CTX*)>& configure) {
  ScopedSigpipeBlock guard;
  auto client = std::make_unique<RawClient>();
  client->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (configure) configure(client->ctx.get());
  client->fd = connectLoopback(port);
  if (client->fd.get() < 0) {
    client->error = "connect failed";
    return client;
  }
  client->ssl.reset(SSL_new(client->ctx.get()));
  SSL_set_fd(client->ssl.get(), client->fd.get());
  client->handshakeOk = SSL_connect(client->ssl.get()) == 1;
  if (!client->handshakeOk) client->error = drainErrors();
  return client;
}

// A one-connection TLS server made with plain OpenSSL, with the library's default
// settings apart from its certificate and key. It answers "pong" to "ping".
class RawServer {
 public:
  RawServer(const std::string& certFile, const std::string& keyFile) {
    m_ctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate_chain_file(m_ctx.get(), certFile.c_str());
    SSL_CTX_use_PrivateKey_file(m_ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM);
    m_listen = listenLoopback(&m_port);
    m_thread = std::thread([this] { serveOne(); });
  }
  // The server then ends its connection with a reset right after reading "ping",
  // without answering.
  void vanishAfterPing() { m_vanish = true; }
  ~RawServer() { finish(); }
  int port() const { return m_port; }
  // Ends the server (accept() is woken when no client came); the results below are
  // valid afterwards.
  void finish() {
    ::shutdown(m_listen.get(), SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
  }
  std::string cipher;
  std::string version;
  std::string serverName;
  bool ok = false;

 private:
  void serveOne() {
    blockSigpipeInThisThread();
    Fd conn(::accept(m_listen.get(), nullptr, nullptr));
    if (conn.get() < 0) return;
    SslPtr ssl(SSL_new(m_ctx.get()));
    SSL_set_fd(ssl.get(), conn.get());
    if (SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      return;
    }
    cipher = SSL_get_cipher_name(ssl.get());
    version = SSL_get_version(ssl.get());
    const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    serverName = name ? name : "";
    char buf[4];
    if (SSL_read(ssl.get(), buf, 4) == 4 && std::memcmp(buf, "ping", 4) == 0) {
      if (m_vanish) {
        conn.abort();
        return;
      }
      ok = SSL_write(ssl.get(), "pong", 4) == 4;
    }
    SSL_shutdown(ssl.get());
    ERR_clear_error();
  }

  SslCtxPtr m_ctx;
  std::atomic<bool> m_vanish{false};
  Fd m_listen;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace zoatest
