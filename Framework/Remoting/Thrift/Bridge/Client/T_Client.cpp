#include "Client/T_Client.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <exception>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include "Client/CallDeadline.h"
#include "Client/PlainSocket.h"
#include "Client/TransportSecurity.h"
#include "Client/ZOASSLSocket.h"
#include "Client/ZOASSLSocketFactory.h"
#include "Frame/TcpKeepAlive.h"
#include "Frame/Trace.h"
#include "Protocol/BoundedBinaryProtocol.h"
#include "Protocol/DirectReadTransport.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::TConfiguration;
using apache::thrift::TException;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {
std::atomic<int> g_maxMessageBytesForTesting{0};  // 0: Thrift's default

// Whether the connected socket's two ends are one and the same endpoint.
bool connectedToItself(int fd) {
  sockaddr_storage local{};
  sockaddr_storage remote{};
  socklen_t localLength = sizeof local;
  socklen_t remoteLength = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0 ||
      local.ss_family != remote.ss_family) {
    return false;  // a connection already gone is left to the first exchange to find
  }
  if (local.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(local);
    const auto& b = reinterpret_cast<const sockaddr_in&>(remote);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (local.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(remote);
    return a.sin6_port == b.sin6_port &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return false;
}

}  // namespace

T_Client::T_Client(const std::string& serverAddress_, int32_t port_, char securityType_, const Bounds& bounds_)
    : serverAddress(serverAddress_), port(port_), securityType(securityType_),
      connectTimeoutMs(bounds_.connectTimeoutMs), bounds(bounds_) {
  ZOA_TRACE(kTraceGc, "T_Client: srvr_addr[" << serverAddress << ":" << port << securityType << "]");
  routeThriftOutput();
}

T_Client::~T_Client() {
  try {
    if (transport) transport->close();
  } catch (...) {
    // A peer that has gone already leaves nothing to close.
  }
  client.reset();
  transport.reset();
  callDeadline.reset();
  plainSocket.reset();
  tlsSocket.reset();
  factory.reset();
}

std::string T_Client::timedOut(const char* step) const {
  return std::string(step) + " timed out: the connection's setup took more than " +
         std::to_string(connectTimeoutMs) + " ms";
}

void T_Client::initFailed(const std::string& reason) {
  // The address comes from a reference text, which may be 16 KiB long.
  ZOA_TRACE_ALWAYS("T_Client: init failed, server addr [" << boundedPeerText(serverAddress) << ":" << port
                                                          << securityType << "], err[" << reason
                                                          << "]");
}

void T_Client::endSetup() {
  // The socket lets go of the setup's timer first; from now on only the call deadline's,
  // if there is one, ends a wait.
  std::shared_ptr<int> callTimer = callDeadline ? callDeadline->timer() : nullptr;
  if (tlsSocket) tlsSocket->interruptWhenReadable(callTimer);
  if (plainSocket) plainSocket->interruptWhenReadable(callTimer);
  setup.stop();
}

void T_Client::beginCall() {
  if (callDeadline) callDeadline->arm();
}

bool T_Client::callExpired() const { return callDeadline && callDeadline->expired(); }

bool T_Client::unusableWhileIdle() const {
  const std::shared_ptr<apache::thrift::transport::TSocket> socket =
      tlsSocket ? std::static_pointer_cast<apache::thrift::transport::TSocket>(tlsSocket)
                : std::static_pointer_cast<apache::thrift::transport::TSocket>(plainSocket);
  if (!socket || !socket->isOpen()) return true;
  // An idle connection has nothing to read: anything readable (the peer's end, a reset, a
  // TLS close_notify before it, or bytes no call asked for) leaves it unfit for a call.
  pollfd idle{socket->getSocketFD(), POLLIN | POLLRDHUP, 0};
  const int ready = ::poll(&idle, 1, 0);
  return ready != 0;
}

int32_t T_Client::init() {
  try {
    if (connectTimeoutMs > 0) setup.start(connectTimeoutMs);
    std::shared_ptr<TSocket> socket;  // a TLS socket is one too
    if (securityType == 'U') {
      plainSocket = std::make_shared<PlainSocket>(serverAddress, port);
      socket = plainSocket;
    } else {
      factory = createSSLSocketFactory("client", securityType);
      tlsSocket = factory->createClientSocket(serverAddress, port);
      if (setup.set()) tlsSocket->interruptWhenReadable(setup.timer());
      socket = tlsSocket;
    }
    if (setup.set()) socket->setConnTimeout(setup.remainingMs());
    std::shared_ptr<TConfiguration> configuration;
    if (g_maxMessageBytesForTesting.load() > 0) {
      configuration = std::make_shared<TConfiguration>(g_maxMessageBytesForTesting.load());
    }
    // Every call the client sends ends in flush(), which starts the transport's
    // message budget afresh: a long-lived pooled connection is limited per reply,
    // not over its whole life. A large reply is read in large pieces.
    std::shared_ptr<TTransport> underBuffer = socket;
    if (bounds.callTimeoutMs > 0) {
      callDeadline = std::make_shared<CallDeadline>(socket, bounds.callTimeoutMs);
      underBuffer = callDeadline;
    }
    transport = std::make_shared<DirectReadTransport>(underBuffer, configuration);
    client = std::make_unique<BridgeServerClient>(std::make_shared<BoundedBinaryProtocol>(
        transport, BoundedBinaryProtocol::Refusal::kMaxMessageSize));
    try {
      transport->open();
    } catch (const TException&) {
      if (setup.passed()) throw TTransportException(TTransportException::TIMED_OUT, timedOut("connect"));
      throw;
    }
    if (connectedToItself(socket->getSocketFD())) {
      // Dissolved at once: an orderly close would hold the port in TIME_WAIT, and the
      // next connect to it would fail otherwise than this one.
      sockaddr unspecified{};
      unspecified.sa_family = AF_UNSPEC;
      (void)::connect(socket->getSocketFD(), &unspecified, sizeof unspecified);
      throw TTransportException(
          TTransportException::NOT_OPEN,
          "connect() failed: the socket connected to itself, no server listens on the port");
    }
    if (bounds.keepAliveSec > 0) (void)TcpKeepAlive::forIdleTime(bounds.keepAliveSec).applyTo(socket->getSocketFD());
  } catch (const TException& e) {
    initFailed(e.what());
    client.reset();
    transport.reset();
    endSetup();
    callDeadline.reset();
    plainSocket.reset();
    tlsSocket.reset();
    factory.reset();
    return -1;
  }
  if (securityType == 'U') endSetup();
  ZOA_TRACE(kTraceGc, "T_Client: init ok, srvr_addr[" << serverAddress << ":" << port << securityType << "]");
  return 0;
}

int32_t T_Client::firstExchange() {
  int32_t result = 0;
  try {
    getClient()->hackToBypassSelfSignedCertificatesOnFirstCall();
  } catch (const TTransportException& e) {
    // The setup's timer interrupts the wait it ends; any other failure (a refused
    // certificate, a peer that hung up) is the caller's to report.
    if (e.getType() == TTransportException::INTERRUPTED && setup.passed()) {
      initFailed(timedOut(tlsSocket && !tlsSocket->handshakeDone() ? "TLS handshake" : "first exchange"));
    }
    result = -1;
  } catch (const std::exception&) {
    result = -1;
  }
  if (result != 0 && tlsSocket) {
    // Closed here, not through the buffered transport, whose close flushes and with
    // that starts the unfinished handshake again, without bound once the timer is gone.
    try {
      tlsSocket->close();
    } catch (...) {
      // Nothing is left to close.
    }
  }
  endSetup();
  return result;
}

BridgeServerClient* T_Client::getClient() {
  if (!client) throw TException("T_Client: connection to the server lost\n");
  return client.get();
}

int T_Client::maxMessageBytes() {
  const int bytes = g_maxMessageBytesForTesting.load();
  return bytes > 0 ? bytes : TConfiguration::DEFAULT_MAX_MESSAGE_SIZE;
}

void T_Client::setMaxMessageBytesForTesting(int bytes) { g_maxMessageBytesForTesting.store(bytes); }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
