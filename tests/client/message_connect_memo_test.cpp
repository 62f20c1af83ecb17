// What the pool remembers of failed connects while one received message is handled: on
// a thread with an open memo an endpoint that refused is not tried again and its repeated
// failure lines are counted into one; without a memo (a host thread) every borrow tries.
// End to end: one message of 10,000 Interface values naming a refusing endpoint, sent to
// this process's bridge server, and the next message once the endpoint listens again.
#include "Frame/MessageConnectMemo.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Client/ConnectionPool.h"
#include "Client/RpcProxyPtr.h"
#include "Client/ThriftClientUtil.h"
#include "server/RpcProxyTestSupport.h"
#include "support/LoopbackSocket.h"

namespace {

using namespace zoatest;
using thr::ConnectionPool;
using thr::MessageConnectMemo;
using thr::ThriftClientUtil;

// A port that refuses connects until the test lets it listen; once listening, every
// connection is accepted, counted and closed at once.
class ComebackPort {
 public:
  ComebackPort() : m_fd(bindLoopback(0, &m_port)) {}
  ~ComebackPort() {
    if (m_thread.joinable()) {
      m_stopping = true;
      ::shutdown(m_fd, SHUT_RDWR);  // wakes the accept
      m_thread.join();
    }
    ::close(m_fd);
  }
  int32_t port() const { return m_port; }
  void comeBack() {
    ::listen(m_fd, 64);
    m_thread = std::thread([this] {
      for (;;) {
        const int fd = ::accept(m_fd, nullptr, nullptr);
        if (fd < 0 || m_stopping) {
          if (fd >= 0) ::close(fd);
          return;
        }
        ++m_accepted;
        ::close(fd);
      }
    });
  }
  int accepted() const { return m_accepted.load(); }

 private:
  int32_t m_port = 0;
  int m_fd;
  std::atomic<bool> m_stopping{false};
  std::atomic<int> m_accepted{0};
  std::thread m_thread;
};

thr::ZOA_POR reference(int32_t port) {
  thr::ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = port;
  por.serverInfo.attributes["sec"] = "U";
  por.serverInfo.attributes["kid"] = "0x0000002a";
  por.serverInfo.attributes["sst"] = "000000000001";
  por.reference = "00000000DEADBEEF";
  return por;
}

// The captured lines that contain the text, from the index `from` on.
int linesWith(const std::string& text, size_t from = 0) {
  const std::vector<std::string> lines = traceCapture().lines();
  int count = 0;
  for (size_t i = from; i < lines.size(); ++i) count += lines[i].find(text) != std::string::npos ? 1 : 0;
  return count;
}

std::string initFailed(int32_t port) {
  return "T_Client: init failed, server addr [127.0.0.1:" + std::to_string(port) + "U], err[";
}

class MessageConnectMemoTest : public testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    traceCapture().clear();
  }
};

TEST_F(MessageConnectMemoTest, AnEndpointThatRefusedFailsLaterBorrowsOfTheMessageWithoutAConnect) {
  ComebackPort refusing;
  ComebackPort other;
  ThriftClientUtil pool(32);
  const thr::ZOA_POR por = reference(refusing.port());
  const std::string record = "could not connect to [" + ConnectionPool::poolKey(por) + "]";
  EXPECT_EQ(MessageConnectMemo::current(), nullptr) << "a host thread has none";
  {
    MessageConnectMemo memo;
    EXPECT_EQ(MessageConnectMemo::current(), &memo);
    for (int borrow = 0; borrow < 3; ++borrow) {
      const thr::ThrException e = thrown([&] { pool.getConnection(por); });
      EXPECT_EQ(e.errorCode, ThriftClientUtil::kCouldNotConnect) << borrow;
      EXPECT_EQ(e.errorText, record) << borrow;
    }
    EXPECT_EQ(linesWith(initFailed(refusing.port())), 1) << "one connect\n" << tracedLines();
    // Another endpoint, and the same one through another pool, are tried on their own.
    thrown([&] { pool.getConnection(reference(other.port())); });
    ThriftClientUtil otherPool(32);
    thrown([&] { otherPool.getConnection(por); });
    EXPECT_EQ(linesWith(initFailed(other.port())), 1);
    EXPECT_EQ(linesWith(initFailed(refusing.port())), 2);
    {
      MessageConnectMemo nested;  // stands in for the outer one until it closes
      thrown([&] { pool.getConnection(por); });
      EXPECT_EQ(linesWith(initFailed(refusing.port())), 3);
    }
    EXPECT_EQ(MessageConnectMemo::current(), &memo);
    thrown([&] { pool.getConnection(por); });
    EXPECT_EQ(linesWith(initFailed(refusing.port())), 3);
  }
  EXPECT_EQ(MessageConnectMemo::current(), nullptr);
  // Nothing outlives the memo: the endpoint is tried again, and reached once it listens.
  thrown([&] { pool.getConnection(por); });
  EXPECT_EQ(linesWith(initFailed(refusing.port())), 4);
  refusing.comeBack();
  {
    MessageConnectMemo memo;
    thr::BridgeServerClient* client = pool.getConnection(por);
    // The listener hangs up on every connection it accepts, after counting it.
    EXPECT_ANY_THROW(client->hackToBypassSelfSignedCertificatesOnFirstCall());
    pool.releaseConnection(por, client);
  }
  EXPECT_EQ(refusing.accepted(), 1);
}

TEST_F(MessageConnectMemoTest, TheRepeatedFailureLinesOfAnEndpointBecomeOneCountAtTheEnd) {
  ComebackPort refusing;
  ThriftClientUtil pool(32);
  const thr::ZOA_POR por = reference(refusing.port());
  thr::RpcProxyPtr handle(thr::ThriftServerUtil::porToString(por), pool);
  const std::string key = ConnectionPool::poolKey(por);
  const std::string failureLine = "*** RpcProxyPtr::addReference, caught thrift bridge exception, errCode=2026001002, "
                                  "errText=could not connect to [" + key + "]";
  const std::string summary = "*** ThriftClientUtil: could not connect to [" + key +
                              "], not tried again while the received message was handled (4 similar lines left out)";
  {
    MessageConnectMemo memo;
    for (int call = 0; call < 3; ++call) handle.addReference();
    // An invoke writes two lines about its failure; both are counted.
    std::string out;
    EXPECT_ANY_THROW(handle.invoke(0, "", out));
    EXPECT_EQ(linesWith(failureLine), 1) << tracedLines();
    EXPECT_EQ(linesWith("invoke: bridge error=2026001002"), 0) << tracedLines();
    EXPECT_EQ(linesWith(summary), 0) << "written when the message ends";
  }
  EXPECT_EQ(linesWith(summary), 1) << tracedLines();
  // A host thread writes every line, as before.
  const size_t before = traceCapture().lines().size();
  handle.addReference();
  handle.addReference();
  EXPECT_EQ(linesWith(failureLine, before), 2);
  EXPECT_EQ(linesWith(initFailed(refusing.port()), before), 2);
}

// The servant's interface: one method that takes a sequence of interface values.
ZOA::TypeCodeRef sinkType() {
  static const bool loaded = [] {
    testType("InvokeTest.IAccount");  // the element type comes first
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(R"(<types>
  <sequence name="MemoTest.Accounts" of="InvokeTest.IAccount"/>
  <interface name="MemoTest.ISink">
    <method name="take">
      <param name="accounts" type="MemoTest.Accounts"/>
    </method>
  </interface>
</types>)",
                                                    true, nullptr);
    return true;
  }();
  (void)loaded;
  return ZOA::getCachedTypeCode_20_0("MemoTest.ISink", false);
}

// The inVals of take: a sequence of `count` copies of one reference text.
std::string sequenceOf(const std::string& text, uint32_t count) {
  std::string blob = le32(count);
  const std::string element = text32(text);
  blob.reserve(blob.size() + element.size() * count);
  for (uint32_t i = 0; i < count; ++i) blob += element;
  return blob;
}

class OneMessageManyReferences : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_started = startBridgeServers(); }
  static void TearDownTestSuite() { EXPECT_EQ(thr::ThriftServerUtil::getInstance().stopServers(), 0); }
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ(s_started, 0) << "the bridge servers did not start";
  }
  static int32_t s_started;
};
int32_t OneMessageManyReferences::s_started = -1;

// Each reference of the message builds a proxy, whose addReference and, when the values
// are destroyed after the call, releaseReference borrow a connection to the endpoint.
// Without the memo that was 20,000 connects and 60,000 failure lines.
TEST_F(OneMessageManyReferences, ARefusingEndpointCostsOneConnectAndAFewLinesPerMessage) {
  TestBridge bridge;
  std::atomic<int32_t> taken{-1};
  ZOA::Component::LocalObjectRef sink =
      ZOA::Component::LocalObjectBuilder("Sink:1.0")
          .implement(sinkType())
          .on("take", [&taken](CallFrame& f) { taken = f.in<ZOASequence>(0).count; })
          .build();
  const Export exported = exportObject(bridge.data, "MemoTest.ISink", sink.get());
  ASSERT_EQ(exported.result, 0);
  Peer peer;
  peer.client->addReference(exported.por);

  ComebackPort endpoint;
  const thr::ZOA_POR named = reference(endpoint.port());
  const std::string text = "1 4096__Thrift__" + thr::ThriftServerUtil::porToString(named);
  const std::string key = ConnectionPool::poolKey(named);
  const std::string inVals = sequenceOf(text, 10000);
  ASSERT_GT(inVals.size(), 900000u) << "a message of about a megabyte";

  traceCapture().clear();
  thr::OutArg out;
  peer.client->invoke(out, exported.por, 0, inVals);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(taken.load(), 10000);
  // The summary is the message's last line, written once its reply is on its way.
  const std::string summary = "*** ThriftClientUtil: could not connect to [" + key +
                              "], not tried again while the received message was handled (19999 similar lines left out)";
  for (int wait = 0; wait < 30000 && linesWith(summary) == 0; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(linesWith(summary), 1) << tracedLines();
  const std::vector<std::string> lines = traceCapture().lines();
  EXPECT_EQ(linesWith(initFailed(endpoint.port())), 1) << "one connect for the whole message";
  EXPECT_EQ(linesWith("*** RpcProxyPtr::addReference, caught thrift bridge exception, errCode=2026001002, "
                      "errText=could not connect to [" + key + "]"),
            1);
  EXPECT_LE(lines.size(), 20u) << "the lines of one message do not grow with its references";
  EXPECT_EQ(bridge.config.objectCount.load(), 1) << "the proxies went with the values; the stub stays";

  // The endpoint is back: the next message reaches it.
  endpoint.comeBack();
  peer.client->invoke(out, exported.por, 0, sequenceOf(text, 3));
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(taken.load(), 3);
  EXPECT_GE(endpoint.accepted(), 1) << "the memo of the earlier message is gone";

  peer.client->releaseReference(exported.por);
  EXPECT_EQ(bridge.config.objectCount.load(), 0);
}

}  // namespace
