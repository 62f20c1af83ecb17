#pragma once
// One outgoing connection to a peer's BridgeServer service: a plain TCP socket ('U')
// or a TLS socket ('S', 'W') in a buffered transport, the binary protocol and the
// generated client. Its setup (the connect and, for TLS, the handshake and the first
// exchange) waits as long as the kernel and the peer let it, unless a connect time-out is
// given, which bounds the whole setup with one deadline; its calls block until they
// complete or the network stack reports an error, unless a call deadline is given, which
// bounds each call from the moment the pool lends the connection (CallDeadline). With a
// keepalive time the kernel probes the peer of an idle connection (TcpKeepAlive).
// Not thread-safe: a connection is set up by the thread that needs it, then used by
// the one thread that borrowed it from the pool.
#include <cstdint>
#include <memory>
#include <string>

#include <thrift/transport/TTransport.h>

#include "BridgeServer.h"
#include "Client/SetupDeadline.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class CallDeadline;
class PlainSocket;
class ZOASSLSocket;
class ZOASSLSocketFactory;

// The opt-in bounds of a connection; 0 leaves each off.
struct ConnectionBounds {
  int32_t connectTimeoutMs = 0;  // the setup's one deadline
  int32_t callTimeoutMs = 0;     // each call's deadline
  int32_t keepAliveSec = 0;      // TCP keepalive's idle time
};

class T_Client {
 public:
  using Bounds = ConnectionBounds;

  T_Client(const std::string& serverAddress, int32_t port, char securityType, const Bounds& bounds = Bounds());
  // Closes the connection; never throws.
  ~T_Client();
  T_Client(const T_Client&) = delete;
  T_Client& operator=(const T_Client&) = delete;

  // 0 when the connection is open, -1 (with the always-written init-failed line) when
  // the socket, the TLS set-up or the connect failed, the connect ran out of time
  // ("connect timed out: ...") or reached the socket itself: a connect to a free port
  // of the ephemeral range can be given that very port as its own and then talks to
  // itself, so it is refused like a connect nobody answers.
  int32_t init();
  // For 'S' and 'W', right after init: the first exchange, which performs the TLS
  // handshake and the check of the server's certificate, within what is left of the
  // setup's time-out. 0 when it succeeded; -1 when it failed, with the init-failed
  // line when it ran out of time, naming the step ("TLS handshake timed out: ..." or
  // "first exchange timed out: ..."). Afterwards only the call deadline bounds a wait.
  int32_t firstExchange();
  // The pool lends the connection for a call: its deadline, if it has one, starts now.
  void beginCall();
  // Whether a call on it ran past its deadline: its reply may still come, so it must not
  // serve another call.
  bool callExpired() const;
  // Whether the idle connection can no longer serve a call: the peer has closed it or
  // reset it, or bytes that no call asked for wait in it. One system call, no wait.
  bool unusableWhileIdle() const;
  // Throws apache::thrift::TException "T_Client: connection to the server lost\n" when
  // init has not succeeded.
  BridgeServerClient* getClient();

  const std::string& serverAddressText() const { return serverAddress; }
  int32_t portNumber() const { return port; }
  char securityLetter() const { return securityType; }

  // Thrift's default maximum message size (100 MiB) unless a test has lowered it.
  static int maxMessageBytes();
  // Test seam: connections opened from now on use `bytes` as their maximum message
  // size; 0 restores the default.
  static void setMaxMessageBytesForTesting(int bytes);

 private:
  // "<step> timed out: ..." with this connection's time-out.
  std::string timedOut(const char* step) const;
  // The always-written init-failed line.
  void initFailed(const std::string& reason);
  // From now on the socket waits without bound.
  void endSetup();

  const std::string serverAddress;
  const int32_t port;
  const char securityType;
  const int32_t connectTimeoutMs;
  const Bounds bounds;
  // Set from the start of init to the end of the first exchange.
  SetupDeadline setup;
  // The TLS context of a secure connection lives in its factory, which must outlive
  // the socket.
  std::shared_ptr<ZOASSLSocketFactory> factory;
  std::shared_ptr<ZOASSLSocket> tlsSocket;  // the socket of 'S' and 'W', null for 'U'
  std::shared_ptr<PlainSocket> plainSocket;  // the socket of 'U', null for 'S' and 'W'
  std::shared_ptr<CallDeadline> callDeadline;  // null without a call deadline
  std::shared_ptr<apache::thrift::transport::TTransport> transport;
  std::unique_ptr<BridgeServerClient> client;  // null until init succeeds
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
