// The servers' opt-in bounds against this process's own bridge servers: the idle time-out
// ("TbServerIdleTimeoutMs") ends connections that never send, stop in the middle of a
// request, never complete their TLS handshake or trickle a request that never ends, while
// a busy peer goes on undisturbed and a request already with its servant is never cut; the
// pool's connections survive their server closing them while idle; the connection cap
// ("TbServerMaxConnections") ends the excess at once and serves on; keepalive
// ("TbTcpKeepAliveSec") reaches both kinds of socket; the stop time-out
// ("TbServerStopTimeoutMs") returns from a stop whose servant is blocked and drops the
// reply that comes later, and without it the stop waits and the reply goes out.
#include "Frame/BridgeSettings.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include "Client/ThriftClientUtil.h"
#include "Frame/TcpKeepAlive.h"
#include "Server/ThriftServerUtil.h"
#include "server/RpcProxyTestSupport.h"
#include "server/ServerTestSupport.h"
#include "support/RawTls.h"

namespace {

using namespace zoatest;
using apache::thrift::transport::TTransportException;
using thr::BridgeSettings;
using thr::ThriftServerUtil;

constexpr int32_t kIdleMs = 300;

int32_t serverPort(char kind) {
  return ThriftServerUtil::getInstance().serverPort(kind == 'U' ? ThriftServerUtil::kSecurityUnsecure
                                                                  : ThriftServerUtil::kSecurityKwe);
}

// A raw TCP connection to this process's server of `kind`.
Fd connectTo(char kind) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(serverPort(kind)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fd();
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Whether the server has ended the connection (an orderly end or a reset), waiting for it
// at most `guardMs` (a guard against a server that never does, no timing assertion).
bool endedByServer(int fd, int guardMs = 60000) {
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, guardMs) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// The generated client over a plain connection to the server of kind 'U'.
class PlainPeer {
 public:
  PlainPeer() {
    auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", serverPort('U'));
    m_transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(socket);
    client = std::make_unique<thr::BridgeServerClient>(
        std::make_shared<apache::thrift::protocol::TBinaryProtocol>(m_transport));
    m_transport->open();
  }
  ~PlainPeer() {
    try {
      m_transport->close();
    } catch (...) {
    }
  }
  // The harmless call; false when the connection failed.
  bool ping() {
    try {
      return client->hackToBypassSelfSignedCertificatesOnFirstCall() == 0;
    } catch (const apache::thrift::TException&) {
      return false;
    }
  }
  std::unique_ptr<thr::BridgeServerClient> client;

 private:
  std::shared_ptr<apache::thrift::transport::TTransport> m_transport;
};

int linesWith(const std::string& text) {
  int n = 0;
  for (const std::string& l : traceCapture().lines()) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

class ConnectionBounds : public testing::Test {
 protected:
  static void SetUpTestSuite() { ::setenv("DEBUG_THRIFTBRIDGE", "gs:uc:rp:rn", 0); }
  void SetUp() override { ZOA_REQUIRE_NETNS(); }
  // The settings are the servers' when they start.
  void start(BridgeSettings::Setting setting, int32_t value) {
    m_setting = setting;
    BridgeSettings::process().setForTesting(setting, value);
    ASSERT_EQ(startBridgeServers(), 0);
    traceCapture().clear();
  }
  void TearDown() override {
    ThriftServerUtil::getInstance().stopServers();
    BridgeSettings::process().setForTesting(m_setting, 0);
  }

 private:
  BridgeSettings::Setting m_setting = BridgeSettings::kServerIdleTimeoutMs;
};

// Connections that do not bring a whole request within the idle time-out are ended:
// one that never sends, one that stopped in a message's header, one that trickles a
// header that never ends, on the kwe-secure server one that never starts its TLS
// handshake and one that stopped in its client hello. A peer that calls back to back
// meanwhile keeps its connection.
TEST_F(ConnectionBounds, TheIdleTimeOutEndsConnectionsWithoutAWholeRequestAndSparesABusyPeer) {
  start(BridgeSettings::kServerIdleTimeoutMs, kIdleMs);
  PlainPeer busy;
  ASSERT_TRUE(busy.ping());
  Fd silent = connectTo('U');
  Fd half = connectTo('U');
  Fd trickle = connectTo('U');
  Fd noHandshake = connectTo('W');
  Fd halfHello = connectTo('W');
  ASSERT_TRUE(sendAll(half.get(), std::string("\x80\x01\x00\x01\x00\x00", 6)));
  // A TLS record header that announces a client hello of 512 bytes, and no more.
  ASSERT_TRUE(sendAll(halfHello.get(), std::string("\x16\x03\x01\x02\x00\x01", 6)));

  std::atomic<bool> trickleEnded{false};
  std::atomic<int> trickled{0};
  std::thread trickler([&] {
    // A call whose name is announced as 4096 bytes long, which then come one by one.
    const std::string head("\x80\x01\x00\x01\x00\x00\x10\x00", 8);
    for (size_t sent = 0; !trickleEnded; ++sent) {
      if (!sendAll(trickle.get(), sent < head.size() ? head.substr(sent, 1) : std::string("a"))) break;
      ++trickled;
      trickleEnded = endedByServer(trickle.get(), 20);
    }
  });
  std::atomic<bool> othersEnded{false};
  std::atomic<int> busyCalls{0};
  std::atomic<bool> busyFailed{false};
  std::thread caller([&] {
    while (!othersEnded) {
      if (!busy.ping()) {
        busyFailed = true;
        return;
      }
      ++busyCalls;
    }
  });
  EXPECT_TRUE(endedByServer(silent.get())) << "never sent";
  EXPECT_TRUE(endedByServer(half.get())) << "stopped in a header";
  EXPECT_TRUE(endedByServer(noHandshake.get())) << "never started its handshake";
  EXPECT_TRUE(endedByServer(halfHello.get())) << "stopped in its client hello";
  for (int i = 0; i < 60000 && !trickleEnded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  trickler.join();
  othersEnded = true;
  caller.join();
  EXPECT_TRUE(trickleEnded) << "a request trickled byte by byte";
  EXPECT_GE(trickled.load(), 10) << "bytes kept coming, each well within the time-out";
  EXPECT_LT(trickled.load(), 8 + 4096) << "the time-out ended it, not the name's end";
  EXPECT_FALSE(busyFailed) << "the busy peer lost its connection after " << busyCalls << " calls";
  EXPECT_TRUE(busy.ping());
  EXPECT_GE(linesWith("]: connections ended after 300 ms: "), 1) << tracedLines();
}

// A request that has arrived whole is the servant's: the time-out does not cut it however
// long the servant takes, while the time-out ends an idle connection meanwhile.
TEST_F(ConnectionBounds, TheIdleTimeOutNeverCutsARequestWithItsServant) {
  start(BridgeSettings::kServerIdleTimeoutMs, kIdleMs);
  TestBridge bridge;
  Account account;
  const Export exported = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  ASSERT_EQ(exported.result, 0);
  ASSERT_EQ(exported.por.serverInfo.attributes.at("sec"), "U");
  PlainPeer caller;
  caller.client->addReference(exported.por);
  std::future<int32_t> waiting = std::async(std::launch::async, [&] {
    thr::OutArg answer;
    caller.client->invoke(answer, exported.por, kWait, "");
    return answer.error;
  });
  account.gate->waitUntilInside(1);
  Fd idle = connectTo('U');
  EXPECT_TRUE(endedByServer(idle.get())) << "an idle connection is ended meanwhile";
  account.gate->open();
  EXPECT_EQ(waiting.get(), 0) << "the reply of a request that outlasted the time-out in its servant";
  caller.client->releaseReference(exported.por);
}

// The server in the connection's place (CLOSE_WAIT, 08, seen from this process's end)
// has ended the connection: waits for it (with a guard, no timing assertion).
bool serverClosedTheOnlyConnectionTo(int32_t port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const size_t colon = remote.rfind(':');
      if (colon != std::string::npos && std::stol(remote.substr(colon + 1), nullptr, 16) == port && state == "08") {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class IdleClosedByServer : public ConnectionBounds, public testing::WithParamInterface<char> {};

// Our own pool meets a connection that its server closed while it was idle: the next
// borrow replaces it before anything is sent, and the call succeeds. The time-out is
// longer than the second after which an idle connection is checked.
TEST_P(IdleClosedByServer, ThePoolReplacesItAndTheCallSucceeds) {
  const char kind = GetParam();
  start(BridgeSettings::kServerIdleTimeoutMs, 1200);
  thr::ThriftClientUtil pool(32);
  thr::ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = serverPort(kind);
  por.serverInfo.attributes = {{"kid", "0x0000002a"}, {"sec", std::string(1, kind)}, {"sst", "000000000001"}};
  thr::BridgeServerClient* client = pool.getConnection(por);
  EXPECT_EQ(client->hackToBypassSelfSignedCertificatesOnFirstCall(), 0);
  pool.releaseConnection(por, client);
  ASSERT_TRUE(serverClosedTheOnlyConnectionTo(por.serverInfo.ep.port));

  client = pool.getConnection(por);
  int32_t answer = -1;
  try {
    answer = client->hackToBypassSelfSignedCertificatesOnFirstCall();
  } catch (const TTransportException& e) {
    ADD_FAILURE() << "the call met the closed connection: " << e.what();
  }
  pool.releaseConnection(por, client);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(pool.openConnections(), 1);
  EXPECT_EQ(linesWith("]: the idle connection was closed by the peer, connecting anew"), 1) << tracedLines();
}

INSTANTIATE_TEST_SUITE_P(Kinds, IdleClosedByServer, testing::Values('U', 'W'),
                         [](const testing::TestParamInfo<char>& kind) { return std::string(1, kind.param); });

// Beyond the cap a new connection is ended at once with one line; the connections the
// server serves go on, and once one of them ends a new connection is served again.
TEST_F(ConnectionBounds, TheCapEndsTheExcessAndServesOn) {
  start(BridgeSettings::kServerMaxConnections, 2);
  auto first = std::make_unique<PlainPeer>();
  PlainPeer second;
  ASSERT_TRUE(first->ping());
  ASSERT_TRUE(second.ping());
  for (int excess = 0; excess < 3; ++excess) {
    Fd refused = connectTo('U');
    ASSERT_GE(refused.get(), 0);
    // A byte, so that the listening socket's deferred accept hands it over at once.
    ASSERT_TRUE(sendAll(refused.get(), std::string("\x80", 1)));
    EXPECT_TRUE(endedByServer(refused.get())) << excess;
  }
  EXPECT_TRUE(first->ping());
  EXPECT_TRUE(second.ping());
  const std::string id = ThriftServerUtil::getInstance().serverIdFor(
      [] {
        thr::ZOA_POR por;
        por.serverInfo.attributes["sec"] = "U";
        return por;
      }());
  const int lines = linesWith("*** T_Server: [" + id + "]: serves its limit of 2 connections (TbServerMaxConnections), "
                              "new connection closed; the server accepts on");
  EXPECT_GE(lines, 1) << tracedLines();
  EXPECT_LE(lines, 2) << "one line a second at most\n" << tracedLines();
  first.reset();
  // Once the server has seen the end of the first, a new connection is served again.
  bool served = false;
  for (int attempt = 0; attempt < 6000 && !served; ++attempt) {
    PlainPeer third;
    served = third.ping();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(served);
}

// This process's sockets of both ends of a connection to the server on `port`: the
// accepted one (its local port is the server's) and the connecting one (its peer's is).
struct BothEnds {
  int accepted = -1;
  int connecting = -1;
};
BothEnds socketsOf(int32_t port) {
  BothEnds ends;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return ends;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const int fd = std::atoi(e->d_name);
    sockaddr_in local{};
    sockaddr_in remote{};
    socklen_t localLength = sizeof local;
    socklen_t remoteLength = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 || local.sin_family != AF_INET ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength) != 0) {
      continue;
    }
    if (ntohs(local.sin_port) == port) ends.accepted = fd;
    if (ntohs(remote.sin_port) == port) ends.connecting = fd;
  }
  ::closedir(dir);
  return ends;
}

std::string keepAliveOf(int fd) {
  int on = -1, idle = -1, interval = -1, probes = -1;
  socklen_t length = sizeof on;
  ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &length);
  length = sizeof idle;
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &length);
  length = sizeof interval;
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &length);
  length = sizeof probes;
  ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &length);
  return on == 0 ? "off" : "on " + std::to_string(idle) + "/" + std::to_string(interval) + "/" + std::to_string(probes);
}

class KeepAlive : public ConnectionBounds, public testing::WithParamInterface<char> {};

// The setting reaches the pool's connecting socket and the server's accepted one, with
// the interval and count derived from it; without it neither has keepalive.
TEST_P(KeepAlive, ReachesBothKindsOfSocket) {
  const char kind = GetParam();
  const thr::TcpKeepAlive derived = thr::TcpKeepAlive::forIdleTime(30);
  EXPECT_EQ(derived.intervalSec, 10);
  EXPECT_EQ(derived.probes, 3);
  EXPECT_EQ(thr::TcpKeepAlive::forIdleTime(2).intervalSec, 1);
  for (const int32_t setting : {30, 0}) {
    SCOPED_TRACE(setting);
    start(BridgeSettings::kTcpKeepAliveSec, setting);
    thr::ConnectionBounds bounds;
    bounds.keepAliveSec = setting;
    thr::ThriftClientUtil pool(32, bounds);
    thr::ZOA_POR por;
    por.serverInfo.ep.addr = "127.0.0.1";
    por.serverInfo.ep.port = serverPort(kind);
    por.serverInfo.attributes = {{"kid", "0x0000002a"}, {"sec", std::string(1, kind)}, {"sst", "000000000001"}};
    thr::BridgeServerClient* client = pool.getConnection(por);
    EXPECT_EQ(client->hackToBypassSelfSignedCertificatesOnFirstCall(), 0);  // the server has accepted it
    const BothEnds ends = socketsOf(por.serverInfo.ep.port);
    ASSERT_GE(ends.accepted, 0);
    ASSERT_GE(ends.connecting, 0);
    const std::string expected = setting == 0 ? "off" : "on 30/10/3";
    EXPECT_EQ(keepAliveOf(ends.connecting), expected) << "the pool's socket";
    EXPECT_EQ(keepAliveOf(ends.accepted), expected) << "the server's socket";
    pool.releaseConnection(por, client);
    pool.closeConnectionsToRemoteKernel(0x2a);
    ThriftServerUtil::getInstance().stopServers();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, KeepAlive, testing::Values('U', 'W'),
                         [](const testing::TestParamInfo<char>& kind) { return std::string(1, kind.param); });

size_t threadsOfThisProcess() {
  size_t n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (const dirent* e = dir ? ::readdir(dir) : nullptr) n += e->d_name[0] == '.' ? 0 : 1;
  if (dir) ::closedir(dir);
  return n;
}

// With the stop time-out a stop returns while a servant is blocked, leaving its connection
// thread running; when the servant comes back its reply is dropped (the caller reads the
// connection's end), and the thread ends without touching what the stop left.
TEST_F(ConnectionBounds, TheStopTimeOutLeavesABlockedServantAndDropsItsReply) {
  start(BridgeSettings::kServerStopTimeoutMs, 200);
  const size_t threadsBefore = threadsOfThisProcess();
  auto bridge = std::make_unique<TestBridge>();
  Account account;
  const Export exported = exportObject(bridge->data, "InvokeTest.IAccount", account.object.get());
  ASSERT_EQ(exported.result, 0);
  auto caller = std::make_unique<PlainPeer>();
  caller->client->addReference(exported.por);
  std::future<std::string> waiting = std::async(std::launch::async, [&] {
    try {
      thr::OutArg answer;
      caller->client->invoke(answer, exported.por, kWait, "");
      return std::string("a reply");
    } catch (const TTransportException& e) {
      return std::string(e.what());
    }
  });
  account.gate->waitUntilInside(1);
  EXPECT_EQ(ThriftServerUtil::getInstance().stopServers(), 0);
  EXPECT_TRUE(ThriftServerUtil::getInstance().leftConnectionsBehind());
  const std::string id = ThriftServerUtil::getInstance().serverIdFor(exported.por);
  EXPECT_EQ(linesWith("*** T_Server::stop: [" + id + "]: 1 connection still in the servant after 200 ms "
                      "(TbServerStopTimeoutMs), left running; what they answer is dropped"),
            1)
      << tracedLines();
  // What cleanup drops goes before the servant comes back.
  bridge.reset();
  account.gate->open();
  EXPECT_EQ(waiting.get(), "No more data to read.") << "the reply after the stop is dropped";
  caller.reset();
  // The left thread ends by itself.
  for (int i = 0; i < 60000 && threadsOfThisProcess() > threadsBefore; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LE(threadsOfThisProcess(), threadsBefore);
}

// Without it the stop waits for the servant, and its reply goes out.
TEST_F(ConnectionBounds, WithoutTheStopTimeOutTheStopWaitsForTheServant) {
  start(BridgeSettings::kServerStopTimeoutMs, 0);
  TestBridge bridge;
  Account account;
  const Export exported = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  ASSERT_EQ(exported.result, 0);
  PlainPeer caller;
  caller.client->addReference(exported.por);
  std::future<int32_t> waiting = std::async(std::launch::async, [&] {
    thr::OutArg answer;
    caller.client->invoke(answer, exported.por, kWait, "");
    return answer.error;
  });
  account.gate->waitUntilInside(1);
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    ThriftServerUtil::getInstance().stopServers();
    stopped = true;
  });
  // The stop has begun once the listening socket is gone.
  for (int i = 0; i < 60000 && connectTo('U').get() >= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(stopped.load()) << "the stop returned while a servant was blocked";
  account.gate->open();
  stopper.join();
  EXPECT_EQ(waiting.get(), 0);
  EXPECT_FALSE(ThriftServerUtil::getInstance().leftConnectionsBehind());
}

}  // namespace
