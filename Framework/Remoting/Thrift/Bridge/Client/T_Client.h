#pragma once
// One outgoing connection to a peer's BridgeServer service: a plain TCP socket ('U')
// or a TLS socket ('S', 'W') in a buffered transport, the binary protocol and the
// generated client. No send or receive time-out is set: a call blocks until it
// completes or the network stack reports an error. The connect waits as long as the
// kernel retries, unless a connect time-out is given: a peer that drops packets would
// otherwise hold the pool's lock, and every other borrow, for the kernel's whole SYN
// retry time.
// Not thread-safe: a connection is used by the one thread that borrowed it from the
// pool, and created and destroyed under the pool's lock.
#include <cstdint>
#include <memory>
#include <string>

#include <thrift/transport/TTransport.h>

#include "BridgeServer.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ZOASSLSocketFactory;

class T_Client {
 public:
  // connectTimeoutMs 0: no connect time-out.
  T_Client(const std::string& serverAddress, int32_t port, char securityType,
           int32_t connectTimeoutMs = 0);
  // Closes the connection; never throws.
  ~T_Client();
  T_Client(const T_Client&) = delete;
  T_Client& operator=(const T_Client&) = delete;

  // 0 when the connection is open, -1 (with the always-written init-failed line) when
  // the socket, the TLS set-up or the connect failed, or when the connect reached the
  // socket itself: a connect to a free port of the ephemeral range can be given that
  // very port as its own and then talks to itself, so it is refused like a connect
  // nobody answers.
  int32_t init();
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
  const std::string serverAddress;
  const int32_t port;
  const char securityType;
  const int32_t connectTimeoutMs;
  // The TLS context of a secure connection lives in its factory, which must outlive
  // the socket.
  std::shared_ptr<ZOASSLSocketFactory> factory;
  std::shared_ptr<apache::thrift::transport::TTransport> transport;
  std::unique_ptr<BridgeServerClient> client;  // null until init succeeds
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
