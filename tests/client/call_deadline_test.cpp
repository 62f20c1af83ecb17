// The opt-in call deadline ("TbCnxnCallTimeoutMs"): a call whose servant blocks ends at
// the deadline with the transport failure every caller already handles (TIMED_OUT, "call
// deadline of <N> ms passed") and the always-written line that names the deadline, the
// peer and the call; the connection is closed, so the late reply is never read and the
// next call runs on a fresh connection. Every service call has the deadline, also while
// the peer trickles its reply byte by byte (plain and TLS) and while it takes none of a
// large request.
#include "Client/CallDeadline.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <thrift/transport/TTransportException.h>

#include "Client/ConnectionPool.h"
#include "Client/RpcProxyPtr.h"
#include "Client/ThriftClientUtil.h"
#include "Server/ThriftServerUtil.h"
#include "ZOA/ZOAException_20.h"
#include "server/RpcProxyTestSupport.h"
#include "server/ServerTestSupport.h"
#include "support/LoopbackSocket.h"
#include "support/RawTls.h"
#include "support/SilentPeer.h"
#include "support/TestCertificates.h"

namespace {

using namespace zoatest;
using apache::thrift::transport::TTransportException;
using thr::RpcProxyPtr;
using thr::ThriftClientUtil;

constexpr int32_t kDeadlineMs = 300;

thr::ConnectionBounds withDeadline(int32_t ms) {
  thr::ConnectionBounds bounds;
  bounds.callTimeoutMs = ms;
  return bounds;
}

thr::ZOA_POR reference(int32_t port, char sec) {
  thr::ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = port;
  por.serverInfo.attributes = {{"kid", "0x0000002a"}, {"name", "tbs_u"}, {"pid", "00042"},
                               {"sec", std::string(1, sec)}, {"sst", "000000000001"}};
  por.reference = "00000000DEADBEEF";
  return por;
}

std::string peerOf(const thr::ZOA_POR& por) {
  return por.serverInfo.ep.addr + ":" + std::to_string(por.serverInfo.ep.port) + por.serverInfo.attributes.at("sec");
}

// The always-written line of a call that ran past the deadline.
std::string deadlineLine(const char* operation, const thr::ZOA_POR& por, int32_t ms = kDeadlineMs) {
  return pidPrefix() + "*** RpcProxyPtr::" + operation + ": call deadline of " + std::to_string(ms) +
         " ms passed, peer [" + peerOf(por) + "]; the connection is closed, the peer's servant is not told";
}
std::string transportLine(const char* operation, int32_t ms = kDeadlineMs) {
  return pidPrefix() + "*** RpcProxyPtr::" + operation +
         ", caught thrift transport exception, errCode=2, remote kernel has exited, errText=call deadline of " +
         std::to_string(ms) + " ms passed";
}

int linesEqual(const std::string& line) {
  int n = 0;
  for (const std::string& l : traceCapture().lines()) n += l == line ? 1 : 0;
  return n;
}
int linesWith(const std::string& text) {
  int n = 0;
  for (const std::string& l : traceCapture().lines()) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// invoke's raised message, or "" when it returned.
std::string invokeFailure(const RpcProxyPtr& handle, int32_t method, int32_t* error = nullptr) {
  std::string out;
  try {
    const int32_t e = handle.invoke(method, "", out);
    if (error != nullptr) *error = e;
  } catch (const ZOA::ZOASystemException_20& e) {
    return e.getText();
  }
  return "";
}

class CallDeadline : public testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ(startBridgeServers(), 0);
    traceCapture().clear();
    // The line is the process's: the previous test's may have come within the second.
    thr::CallDeadline::resetReportForTesting();
  }
  void TearDown() override { thr::ThriftServerUtil::getInstance().stopServers(); }
};

// A call into a servant that blocks: the caller gets its failure at the deadline, the
// connection it used is closed rather than lent again (its reply may still come), and
// the next call through the same handle runs on a fresh connection and reads its own
// reply, also after the late one has been written.
TEST_F(CallDeadline, ABlockedServantGivesTheCallerItsFailureAndTheNextCallAFreshConnection) {
  TestBridge bridge;
  Account account;
  const Export exported = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  ASSERT_EQ(exported.result, 0);
  ThriftClientUtil pool(32, withDeadline(kDeadlineMs));
  RpcProxyPtr handle(thr::ThriftServerUtil::porToString(exported.por), pool);
  handle.addReference();

  std::future<std::string> blocked = std::async(std::launch::async, [&] { return invokeFailure(handle, kWait); });
  account.gate->waitUntilInside(1);
  const std::string message = blocked.get();
  EXPECT_EQ(message, "invoke: transport error, remote kernel has exited, error=2, call deadline of 300 ms passed, myPID=" +
                         std::to_string(::getpid()));
  EXPECT_EQ(linesEqual(transportLine("invoke")), 1) << tracedLines();
  EXPECT_EQ(linesEqual(deadlineLine("invoke", exported.por)), 1) << tracedLines();
  EXPECT_EQ(pool.openConnections(), 0) << "the connection past its deadline is closed";

  // The servant is still inside; the next calls use a new connection.
  int32_t error = -1;
  EXPECT_EQ(invokeFailure(handle, kPing, &error), "");
  EXPECT_EQ(error, 0);
  account.gate->open();  // the late reply goes to the closed connection
  std::string out;
  EXPECT_EQ(handle.invoke(kGreet, text32("late"), out), 0);
  EXPECT_EQ(out.substr(4), "hello late") << hex(out);
  EXPECT_EQ(pool.openConnections(), 1);
  handle.releaseReference();
}

// The pool itself: a connection whose call ran past the deadline is closed when it is
// given back, whoever borrowed it; without that it would be lent to the next caller with
// the late reply on its way.
TEST_F(CallDeadline, AConnectionPastItsDeadlineIsNeverLentAgain) {
  SilentPeer silent;
  ASSERT_NE(silent.port(), 0);
  ThriftClientUtil pool(32, withDeadline(kDeadlineMs));
  const thr::ZOA_POR por = reference(silent.port(), 'U');
  thr::BridgeServerClient* client = pool.getConnection(por);
  try {
    client->hackToBypassSelfSignedCertificatesOnFirstCall();
    ADD_FAILURE() << "a silent peer answered";
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::TIMED_OUT);
    EXPECT_STREQ(e.what(), "call deadline of 300 ms passed");
    EXPECT_TRUE(thr::CallDeadline::raisedBy(e));
  }
  pool.releaseConnection(por, client);
  EXPECT_FALSE(pool.holds(client));
  EXPECT_EQ(pool.idleConnections(por), 0);
  EXPECT_EQ(pool.openConnections(), 0);
  EXPECT_EQ(pool.poolCount(), 0) << "the pool went with its last connection";
}

// Every service call of the handle has the deadline, and each names itself in the line.
TEST_F(CallDeadline, EveryServiceCallEndsAtItsDeadline) {
  SilentPeer silent;
  ASSERT_NE(silent.port(), 0);
  const int32_t ms = 150;
  ThriftClientUtil pool(32, withDeadline(ms));
  const thr::ZOA_POR por = reference(silent.port(), 'U');
  RpcProxyPtr handle(thr::ThriftServerUtil::porToString(por), pool);
  std::string text = "unchanged";
  const struct {
    const char* operation;
    std::function<int32_t()> call;
    int32_t result;  // what the caller sees; invoke raises instead
  } calls[] = {
      {"addReference", [&] { handle.addReference(); return 0; }, 0},
      {"holdReference", [&] { handle.holdReference(); return 0; }, 0},
      {"releaseReference", [&] { handle.releaseReference(); return 0; }, 0},
      {"checkTypeCode", [&] { return handle.checkTypeCode("InvokeTest.IAccount"); }, -1},
      {"pushTypeCode", [&] { return handle.pushTypeCode("InvokeTest.IAccount", "<types/>"); }, -1},
      {"getInterface", [&] { return handle.getInterface("InvokeTest.IPlain", text); }, -1},
      {"invoke", [&] { return invokeFailure(handle, kPing).empty() ? 0 : -1; }, -1},
  };
  size_t requests = 0;
  for (const auto& c : calls) {
    EXPECT_EQ(c.call(), c.result) << c.operation;
    EXPECT_TRUE(silent.waitForRequests(++requests)) << c.operation << ": a new connection per call";
    EXPECT_EQ(linesEqual(transportLine(c.operation, ms)), 1) << c.operation << "\n" << tracedLines();
  }
  EXPECT_EQ(text, "unchanged");
  // The first line whole, then at most one a second: the calls came faster than that.
  EXPECT_GE(linesWith("ms passed, peer [" + peerOf(por) + "]"), 1);
  EXPECT_EQ(linesEqual(deadlineLine("addReference", por, ms)), 1) << tracedLines();
  EXPECT_EQ(pool.openConnections(), 0);
}

// A peer that answers the first exchange of a TLS connection (when there is one) and then
// sends each reply one byte at a time, 10 ms apart, for as long as the connection lasts.
class TricklingPeer {
 public:
  // kind 'U': plain; 'W': TLS with the kwe identity of the test certificates.
  explicit TricklingPeer(char kind) : m_kind(kind) {
    if (kind != 'U') {
      const TestCertificates& certificates = TestCertificates::get();
      m_ctx.reset(SSL_CTX_new(TLS_server_method()));
      SSL_CTX_use_certificate_chain_file(m_ctx.get(), (certificates.kweDir() + "/kwe_public_cert.pem").c_str());
      SSL_CTX_use_PrivateKey_file(m_ctx.get(), (certificates.kweDir() + "/kwe_private_key.pem").c_str(),
                                  SSL_FILETYPE_PEM);
    }
    m_listen = listenLoopback(&m_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~TricklingPeer() {
    m_stopping = true;
    ::shutdown(m_listen.get(), SHUT_RDWR);
    m_thread.join();
  }
  int32_t port() const { return m_port; }
  // Bytes of the trickled reply sent so far.
  int trickled() const { return m_trickled.load(); }
  // Whether the client ended the connection while the peer still trickled.
  bool clientEndedIt() const { return m_clientEnded.load(); }

 private:
  // The reply to the first exchange: REPLY "hackToBypassSelfSignedCertificatesOnFirstCall",
  // sequence 0, field 0 (i32) = 0.
  static std::string firstExchangeReply() {
    const std::string name = "hackToBypassSelfSignedCertificatesOnFirstCall";
    std::string reply("\x80\x01\x00\x02\x00\x00\x00", 7);
    reply += static_cast<char>(name.size());
    reply += name;
    reply += std::string("\x00\x00\x00\x00\x08\x00\x00\x00\x00\x00\x00\x00", 12);
    return reply;
  }

  void serve() {
    blockSigpipeInThisThread();
    Fd connection(::accept(m_listen.get(), nullptr, nullptr));
    if (connection.get() < 0) return;
    SslPtr ssl;
    if (m_ctx) {
      ssl.reset(SSL_new(m_ctx.get()));
      SSL_set_fd(ssl.get(), connection.get());
      if (SSL_accept(ssl.get()) != 1) return;
    }
    const auto receive = [&](char* buf, int len) {
      return ssl ? SSL_read(ssl.get(), buf, len) : static_cast<int>(::recv(connection.get(), buf, len, 0));
    };
    const auto send = [&](const char* buf, int len) {
      return ssl ? SSL_write(ssl.get(), buf, len) : static_cast<int>(::send(connection.get(), buf, len, MSG_NOSIGNAL));
    };
    char buffer[4096];
    if (ssl) {
      if (receive(buffer, sizeof buffer) <= 0) return;
      const std::string reply = firstExchangeReply();
      if (send(reply.data(), static_cast<int>(reply.size())) <= 0) return;
    }
    if (receive(buffer, sizeof buffer) <= 0) return;  // the call's request
    // A reply header that never ends: the client waits for each next byte.
    const std::string head("\x80\x01\x00\x02\x00\x00\x10\x00", 8);
    for (size_t i = 0; !m_stopping; ++i) {
      if (send(&head[i % head.size()], 1) <= 0) break;
      m_trickled.fetch_add(1);
      pollfd gone{connection.get(), POLLIN, 0};
      if (::poll(&gone, 1, 10) > 0) {
        m_clientEnded = true;
        break;
      }
    }
    ERR_clear_error();
  }

  const char m_kind;
  SslCtxPtr m_ctx;
  Fd m_listen;
  int m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_trickled{0};
  std::atomic<bool> m_clientEnded{false};
  std::thread m_thread;  // started last: it reads the members above
};

class CallDeadlineTrickle : public CallDeadline, public testing::WithParamInterface<char> {};

TEST_P(CallDeadlineTrickle, HoldsWhileThePeerTricklesItsReply) {
  const char kind = GetParam();
  TricklingPeer peer(kind);
  ThriftClientUtil pool(32, withDeadline(kDeadlineMs));
  const thr::ZOA_POR por = reference(peer.port(), kind);
  RpcProxyPtr handle(thr::ThriftServerUtil::porToString(por), pool);
  EXPECT_EQ(invokeFailure(handle, kPing),
            "invoke: transport error, remote kernel has exited, error=2, call deadline of 300 ms passed, myPID=" +
                std::to_string(::getpid()))
      << tracedLines();
  // Each byte came well within the deadline; the call ended all the same.
  EXPECT_GE(peer.trickled(), 2);
  for (int i = 0; i < 6000 && !peer.clientEndedIt(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(peer.clientEndedIt()) << "the client ended the connection while the peer still sent";
  EXPECT_EQ(linesEqual(deadlineLine("invoke", por)), 1) << tracedLines();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CallDeadlineTrickle, testing::Values('U', 'W'),
                         [](const testing::TestParamInfo<char>& kind) { return std::string(1, kind.param); });

// A peer that takes none of a large request (a listener that never accepts: the kernel
// completes the connection, and the request fills both ends' buffers): the write waits,
// and the deadline ends it too.
TEST_F(CallDeadline, HoldsWhileThePeerTakesNoneOfALargeRequest) {
  int32_t port = 0;
  const int listener = bindLoopback(4, &port);
  ASSERT_GE(listener, 0);
  ThriftClientUtil pool(32, withDeadline(kDeadlineMs));
  const thr::ZOA_POR por = reference(port, 'U');
  RpcProxyPtr handle(thr::ThriftServerUtil::porToString(por), pool);
  std::string out;
  std::string failure;
  try {
    handle.invoke(kGreet, std::string(64 << 20, 'x'), out);
  } catch (const ZOA::ZOASystemException_20& e) {
    failure = e.getText();
  }
  ::close(listener);
  EXPECT_EQ(failure, "invoke: transport error, remote kernel has exited, error=2, call deadline of 300 ms passed, myPID=" +
                         std::to_string(::getpid()));
  EXPECT_EQ(linesEqual(deadlineLine("invoke", por)), 1) << tracedLines();
}

}  // namespace
