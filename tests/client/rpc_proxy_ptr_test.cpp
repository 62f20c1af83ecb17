// The remote call handle against a real bridge server of this process: every operation
// reaches the exported stub and passes the peer's answer on; every failure (a disabled
// bridge, an unreachable peer, a peer's bridge exception, a broken connection, an empty
// handle) is traced, closes the idle connections to the peer's kernel and reaches the
// caller as the operation prescribes; many threads share one handle.
#include "Client/RpcProxyPtr.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <thrift/transport/TTransportException.h>

#include "Client/ConnectionPool.h"
#include "Client/ThriftClientUtil.h"
#include "Frame/Trace.h"
#include "Server/T_Server.h"
#include "Server/ThriftServerUtil.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"
#include "support/ClosedPort.h"
#include "support/LoopbackSocket.h"
#include "support/TestCertificates.h"
#include "ZOA/ZOAException_20.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using thr::BridgeServerClient;
using thr::RpcProxyPtr;
using thr::T_Server;
using thr::ThriftClientUtil;
using thr::ThriftServerUtil;
using thr::ZOA_POR;
using zoatest::TestStub;

constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kKernel = "0x0000002a";  // the peer kernel of every handle
constexpr const char* kOtherKernel = "0x00000007";

ZOA_POR reference(int32_t port, const std::string& key, const std::string& kid, const std::string& sst) {
  ZOA_POR por;
  por.serverInfo.ep.addr = kLoopback;
  por.serverInfo.ep.port = port;
  por.serverInfo.attributes["sec"] = "U";
  por.serverInfo.attributes["kid"] = kid;
  por.serverInfo.attributes["sst"] = sst;
  por.serverInfo.attributes["pid"] = "00042";
  por.reference = key;
  return por;
}

// The start stamp the handler accepts for stubs of this process.
std::string ownStamp() { return ThriftServerUtil::getInstance().sst(); }

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

std::string line(const std::string& text) { return zoatest::pidPrefix() + text; }

int indexOfLine(const std::string& text) {
  const std::vector<std::string> lines = zoatest::traceCapture().lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == line(text)) return static_cast<int>(i);
  }
  return -1;
}

// A stub whose pushTypeCode answers a scripted value: the handle passes any answer on.
class ScriptedStub : public TestStub {
 public:
  ScriptedStub() : TestStub("Calc", "Test.Intf", {0x1234, 0x5678}) {}
  // Enters a stub in the registry under the port of the test's own server.
  static ScriptedStub* added(int32_t port) {
    auto* stub = new ScriptedStub();
    ThriftServerUtil& registry = ThriftServerUtil::getInstance();
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    stub->por().serverInfo.ep.port = port;
    stub->por().reference = registry.stubs().addProxy(*stub, port);
    return stub;
  }
  int32_t pushTypeCode(const std::string& tcName, const std::string& tcXML) override {
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    TestStub::pushTypeCode(tcName, tcXML);
    return pushAnswer.load();
  }
  // What the server's connection threads wrote, read under the lock they wrote it in.
  std::string state() {
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    return "refs=" + std::to_string(refCount()) + " held=" + std::to_string(holdCount());
  }
  std::string pushed() {
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    return lastPushed;
  }
  std::atomic<int32_t> pushAnswer{0};
};

// An unsecure bridge server of this process, stopped by the destructor.
class Server {
 public:
  Server() : m_server("tbs_u", 'U') { started = m_server.start(0, nullptr) == 0; }
  ~Server() { m_server.stop(); }
  int32_t port() const { return m_server.port(); }
  bool started = false;

 private:
  T_Server m_server;
};

// A peer that takes every connection, reads the request and hangs up without an answer.
class HangupPeer {
 public:
  HangupPeer() : m_listener(zoatest::bindLoopback(8, &m_port)) {
    m_thread = std::thread([this] { serve(); });
  }
  ~HangupPeer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }
  int32_t port() const { return m_port; }
  // Connections that sent a request before the peer hung up on them.
  int requests() const { return m_requests.load(); }

 private:
  // Serves every open connection at once: a client may use them in any order.
  void serve() {
    std::vector<int> open;
    while (!m_stop) {
      std::vector<pollfd> watched{{m_listener, POLLIN, 0}};
      for (int fd : open) watched.push_back({fd, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 20) <= 0) continue;
      if (watched[0].revents & POLLIN) {
        const int fd = ::accept(m_listener, nullptr, nullptr);
        if (fd >= 0) open.push_back(fd);
      }
      for (size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        char buffer[4096];
        // Counted before the hang-up, which is what the client waits for.
        if (::recv(watched[i].fd, buffer, sizeof buffer, 0) > 0) ++m_requests;
        ::close(watched[i].fd);
        open.erase(std::find(open.begin(), open.end(), watched[i].fd));
      }
    }
    for (int fd : open) ::close(fd);
  }

  int32_t m_port = 0;
  int m_listener;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_requests{0};
  std::thread m_thread;
};

using zoatest::ClosedPort;

class RpcProxyPtrTest : public testing::Test {
 protected:
  // The entry lines belong to trace class "pc"; the flags are fixed at the process's
  // first trace line (ctest runs every test in a process of its own), and tests check
  // entry lines only when the class is on.
  static void SetUpTestSuite() { ::setenv("DEBUG_THRIFTBRIDGE", "pc", 0); }

  void SetUp() override {
    zoatest::traceCapture().clear();
    ASSERT_TRUE(server.started);
  }

  static bool entryLinesOn() { return thr::traceOn(thr::kTracePc); }

  Server server;
  ThriftClientUtil pool{32};
};

TEST_F(RpcProxyPtrTest, EveryOperationReachesTheStubAndPassesTheAnswerOn) {
  ScriptedStub* stub = ScriptedStub::added(server.port());
  const ZOA_POR por = reference(server.port(), stub->por().reference, kKernel, ownStamp());
  const std::string ref = ThriftServerUtil::porToString(por);
  RpcProxyPtr handle(ref, pool);
  EXPECT_EQ(handle.text(), ref);

  using Step = std::function<std::string()>;
  const struct {
    const char* name;
    Step step;
    std::string seen;  // the handle's result and the stub's state after the step
    std::string entry;
  } steps[] = {
      {"addReference", [&] { handle.addReference(); return stub->state(); }, "refs=1 held=0",
       "RpcProxyPtr::addReference(" + ref},
      {"holdReference", [&] { handle.holdReference(); return stub->state(); }, "refs=2 held=1",
       "RpcProxyPtr::holdReference(" + ref},
      {"addReference claims the held one", [&] { handle.addReference(); return stub->state(); },
       "refs=2 held=0", "RpcProxyPtr::addReference(" + ref},
      {"releaseReference", [&] { handle.releaseReference(); return stub->state(); }, "refs=1 held=0",
       "RpcProxyPtr::releaseReference(" + ref},
      {"checkTypeCode known", [&] { return std::to_string(handle.checkTypeCode("Known.Type")); }, "1",
       "RpcProxyPtr::checkTypeCode(" + ref + "), tcName=Known.Type"},
      {"checkTypeCode unknown", [&] { return std::to_string(handle.checkTypeCode("Unknown.Type")); }, "0",
       "RpcProxyPtr::checkTypeCode(" + ref + "), tcName=Unknown.Type"},
      {"pushTypeCode 0",
       [&] {
         stub->pushAnswer = 0;
         const int32_t answer = handle.pushTypeCode("T.Zero", "<types/>");
         return std::to_string(answer) + " " + stub->pushed();
       },
       "0 T.Zero=<types/>", "RpcProxyPtr::pushTypeCode(" + ref + "), tcName=T.Zero"},
      {"pushTypeCode -1",
       [&] {
         stub->pushAnswer = -1;
         const int32_t answer = handle.pushTypeCode("T.Minus", "<t/>");
         return std::to_string(answer) + " " + stub->pushed();
       },
       "-1 T.Minus=<t/>", "RpcProxyPtr::pushTypeCode(" + ref + "), tcName=T.Minus"},
      {"pushTypeCode 7",
       [&] {
         stub->pushAnswer = 7;
         const int32_t answer = handle.pushTypeCode("T.Seven", "");
         return std::to_string(answer) + " " + stub->pushed();
       },
       "7 T.Seven=", "RpcProxyPtr::pushTypeCode(" + ref + "), tcName=T.Seven"},
      {"getInterface with an answer",
       [&] {
         std::string text = "stale";
         const int32_t result = handle.getInterface("Other.Intf", text);
         return std::to_string(result) + " [" + text + "]";
       },
       "0 [1 2__Thrift__a:1-B/]", "RpcProxyPtr::getInterface(" + ref + "), intfName=Other.Intf"},
      {"getInterface with an empty answer",
       [&] {
         std::string text = "stale";
         const int32_t result = handle.getInterface("Not.Supported", text);
         return std::to_string(result) + " [" + text + "]";
       },
       "1 []", "RpcProxyPtr::getInterface(" + ref + "), intfName=Not.Supported"},
      {"invoke",
       [&] {
         std::string out;
         const int32_t error = handle.invoke(TestStub::kEcho, std::string("\x00\x01\xff", 3), out);
         return std::to_string(error) + " " + hex(out);
       },
       "0 00 01 ff ", "RpcProxyPtr::invoke(" + ref + "), methodIndex=0"},
      {"invoke whose method raised",
       [&] {
         std::string out = "stale";
         const int32_t error = handle.invoke(TestStub::kExceptionValue, "", out);
         return std::to_string(error) + " " + hex(out);
       },
       "1 01 02 00 03 ", "RpcProxyPtr::invoke(" + ref + "), methodIndex=3"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    zoatest::traceCapture().clear();
    EXPECT_EQ(s.step(), s.seen);
    if (entryLinesOn()) {
      EXPECT_EQ(indexOfLine(s.entry), 0) << zoatest::tracedLines();
    }
    EXPECT_FALSE(zoatest::traced("***")) << zoatest::tracedLines();
    EXPECT_EQ(pool.busyConnections(), 0);
    EXPECT_EQ(pool.openConnections(), 1) << "one connection, borrowed and given back by every call";
  }
  if (entryLinesOn()) {
    zoatest::traceCapture().clear();
    std::string out;
    handle.invoke(TestStub::kEcho, "x", out);
    EXPECT_EQ(zoatest::tracedLines(), line("RpcProxyPtr::invoke(" + ref + "), methodIndex=0") + "\n" +
                                          line("RpcProxyPtr::invoke(" + ref + "), methodIndex=0, error=0") +
                                          "\n");
  }
  const int aliveBefore = TestStub::alive();
  handle.releaseReference();  // the last reference: the stub's life ends
  EXPECT_EQ(TestStub::alive(), aliveBefore - 1);
}

TEST_F(RpcProxyPtrTest, ConstructionAndDestructionSendNothing) {
  const struct {
    const char* text;
    std::string addr;
    int32_t port;
    std::string key;
    size_t attributes;
  } cases[] = {
      {"10.1.2.3:4567-0000ABCD/kid:0x2a/sec:U/", "10.1.2.3", 4567, "0000ABCD", 2},
      {"10.1.2.3:4567-0000ABCD", "10.1.2.3", 4567, "", 0},
      {"10.1.2.3:4567", "", 0, "", 0},
      {"no colon-here/", "", 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    zoatest::traceCapture().clear();
    std::string ref;
    {
      RpcProxyPtr handle(c.text, pool);
      EXPECT_EQ(handle.por().serverInfo.ep.addr, c.addr);
      EXPECT_EQ(handle.por().serverInfo.ep.port, c.port);
      EXPECT_EQ(handle.por().reference, c.key);
      EXPECT_EQ(handle.por().serverInfo.attributes.size(), c.attributes);
      ref = handle.text();
    }
    if (entryLinesOn()) {
      EXPECT_EQ(zoatest::tracedLines(),
                line("RpcProxyPtr::RpcProxyPtr(" + ref) + "\n" + line("RpcProxyPtr::~RpcProxyPtr(" + ref) + "\n");
    }
    EXPECT_EQ(pool.openConnections(), 0);
  }
}

// One failure of every kind, through every operation. Each call runs with a pool of its
// own that holds an idle connection to the peer's kernel (another server start stamp,
// so another pool key) and one to another kernel: the failure closes the first only.
TEST_F(RpcProxyPtrTest, EveryFailureIsTracedClosesTheKernelsIdleConnectionsAndReachesTheCaller) {
  HangupPeer hangup;
  ClosedPort closed;
  ASSERT_NE(hangup.port(), 0);
  ASSERT_NE(closed.port(), 0);
  const std::string longKey(300, 'K');
  const ZOA_POR unknownKey = reference(server.port(), "00000000DEADBEEF", kKernel, ownStamp());
  const ZOA_POR longUnknownKey = reference(server.port(), longKey, kKernel, ownStamp());
  const ZOA_POR unreachable = reference(closed.port(), "00000000DEADBEEF", kKernel, ownStamp());
  const std::string notFound = "ThriftServerUtil::lookupProxy( proxy " +
                               ThriftServerUtil::proxyKey("00000000DEADBEEF", server.port()) + " not found";
  // The server quotes at most 256 bytes of the key; the handle at most 256 of its text.
  const std::string longNotFound = "ThriftServerUtil::lookupProxy( proxy " +
                                   ThriftServerUtil::proxyKey(std::string(256, 'K') + "... (300 bytes)",
                                                              server.port()) +
                                   " not found";
  ASSERT_GT(longNotFound.size(), thr::kPeerTextBound);
  const std::string longNotFoundQuoted =
      longNotFound.substr(0, 256) + "... (" + std::to_string(longNotFound.size()) + " bytes)";
  const std::string pid = std::to_string(thr::processId());
  const std::string eof = "No more data to read.";
  const std::string eofType = std::to_string(apache::thrift::transport::TTransportException::END_OF_FILE);

  const struct {
    const char* name;
    std::string text;  // the handle's reference text
    bool disabled;
    std::string failureLine;  // after "*** RpcProxyPtr::" <operation>
    std::string message;      // what invoke raises
    bool closesKernel;        // the handle names the kernel of the idle connection
  } kinds[] = {
      {"disabled bridge", ThriftServerUtil::porToString(unknownKey), true,
       ", caught thrift bridge exception, errCode=2026001001, errText=bridge is disabled",
       "invoke: bridge error=2026001001, bridge is disabled, myPID=" + pid, true},
      {"unreachable peer", ThriftServerUtil::porToString(unreachable), false,
       ", caught thrift bridge exception, errCode=2026001002, errText=could not connect to [" +
           thr::ConnectionPool::poolKey(unreachable) + "]",
       "invoke: bridge error=2026001002, could not connect to [" + thr::ConnectionPool::poolKey(unreachable) +
           "], myPID=" + pid,
       true},
      {"unknown key", ThriftServerUtil::porToString(unknownKey), false,
       ", caught thrift bridge exception, errCode=2026002001, errText=" + notFound,
       "invoke: bridge error=2026002001, " + notFound + ", myPID=" + pid, true},
      {"long unknown key", ThriftServerUtil::porToString(longUnknownKey), false,
       ", caught thrift bridge exception, errCode=2026002001, errText=" + longNotFoundQuoted,
       "invoke: bridge error=2026002001, " + longNotFoundQuoted + ", myPID=" + pid, true},
      {"peer hangs up", ThriftServerUtil::porToString(reference(hangup.port(), "00000000DEADBEEF", kKernel, ownStamp())),
       false, ", caught thrift transport exception, errCode=" + eofType + ", remote kernel has exited, errText=" + eof,
       "invoke: transport error, remote kernel has exited, error=" + eofType + ", " + eof + ", myPID=" + pid, true},
      {"empty handle", "127.0.0.1:" + std::to_string(server.port()), false,
       ", caught unknown exception, internal error", "invoke: bridge unknown error, myPID=" + pid, false},
  };

  // Each operation and what its caller sees of a failure.
  using Operation = std::function<std::string(const RpcProxyPtr&)>;
  const struct {
    const char* name;
    std::string entry;  // after "RpcProxyPtr::" <name> "(" ref
    Operation call;
    bool raises;
  } operations[] = {
      {"addReference", "", [](const RpcProxyPtr& h) { h.addReference(); return std::string("returned"); }, false},
      {"holdReference", "", [](const RpcProxyPtr& h) { h.holdReference(); return std::string("returned"); }, false},
      {"releaseReference", "", [](const RpcProxyPtr& h) { h.releaseReference(); return std::string("returned"); },
       false},
      {"checkTypeCode", "), tcName=Known.Type",
       [](const RpcProxyPtr& h) { return std::to_string(h.checkTypeCode("Known.Type")); }, false},
      {"pushTypeCode", "), tcName=T",
       [](const RpcProxyPtr& h) { return std::to_string(h.pushTypeCode("T", "<types/>")); }, false},
      {"getInterface", "), intfName=Other.Intf",
       [](const RpcProxyPtr& h) {
         std::string text = "untouched";
         return std::to_string(h.getInterface("Other.Intf", text)) + " " + text;
       },
       false},
      {"invoke", "), methodIndex=0",
       [](const RpcProxyPtr& h) {
         std::string out = "untouched";
         try {
           h.invoke(0, "in", out);
         } catch (const ZOA::ZOASystemException_20& e) {
           return std::string("raised ") + std::to_string(e.getCode()) + " " + e.getName() + " " +
                  (e.flag() ? "true" : "false") + " [" + e.getText() + "] " + out;
         }
         return std::string("returned");
       },
       true},
  };
  const std::map<std::string, std::string> failureResults = {
      {"addReference", "returned"},   {"holdReference", "returned"}, {"releaseReference", "returned"},
      {"checkTypeCode", "-1"},        {"pushTypeCode", "-1"},       {"getInterface", "-1 untouched"},
  };

  for (const auto& k : kinds) {
    for (const auto& o : operations) {
      SCOPED_TRACE(std::string(k.name) + ", " + o.name);
      ThriftClientUtil local(32);
      const ZOA_POR sameKernel = reference(server.port(), "0000000000000001", kKernel, "0000000000ff");
      const ZOA_POR otherKernel = reference(server.port(), "0000000000000001", kOtherKernel, ownStamp());
      local.releaseConnection(sameKernel, local.getConnection(sameKernel));
      local.releaseConnection(otherKernel, local.getConnection(otherKernel));
      if (k.disabled) local.disable();
      const int acceptedBefore = hangup.requests();
      RpcProxyPtr handle(k.text, local);
      zoatest::traceCapture().clear();

      const std::string seen = o.call(handle);
      if (o.raises) {
        EXPECT_EQ(seen, "raised 2026000000 ZOAException false [" + k.message + "] untouched");
        EXPECT_GE(indexOfLine(k.message), 1) << zoatest::tracedLines();
      } else {
        EXPECT_EQ(seen, failureResults.at(o.name));
      }
      const int failure = indexOfLine(std::string("*** RpcProxyPtr::") + o.name + k.failureLine);
      EXPECT_GE(failure, 0) << zoatest::tracedLines();
      if (entryLinesOn()) {
        EXPECT_EQ(indexOfLine(std::string("RpcProxyPtr::") + o.name + "(" + handle.text() + o.entry), 0)
            << "the entry line comes first, before the borrow\n" << zoatest::tracedLines();
      }
      EXPECT_EQ(local.idleConnections(sameKernel), k.closesKernel ? 0 : 1);
      EXPECT_EQ(local.idleConnections(otherKernel), 1) << "another kernel's connections stay";
      EXPECT_EQ(local.busyConnections(), 0);
      EXPECT_EQ(local.openConnections(), k.closesKernel ? 1 : 2) << "the failed call's connection is closed";
      if (std::string(k.name) == "peer hangs up") {
        EXPECT_EQ(hangup.requests(), acceptedBefore + 1);
      }
    }
  }
}

// A broken idle connection fails one call; the next call to that kernel connects anew
// rather than taking another stale connection of the pool.
TEST_F(RpcProxyPtrTest, AfterATransportFailureTheNextCallConnectsAnew) {
  HangupPeer hangup;
  ASSERT_NE(hangup.port(), 0);
  const ZOA_POR por = reference(hangup.port(), "00000000DEADBEEF", kKernel, ownStamp());
  // Three connections of the pool, idle: the peer has hung up on each of them by the
  // time they are used.
  std::vector<BridgeServerClient*> stale;
  for (int i = 0; i < 3; ++i) stale.push_back(pool.getConnection(por));
  for (BridgeServerClient* client : stale) pool.releaseConnection(por, client);
  ASSERT_EQ(pool.idleConnections(por), 3);
  RpcProxyPtr handle(ThriftServerUtil::porToString(por), pool);
  handle.addReference();  // the caller sees nothing
  EXPECT_EQ(pool.openConnections(), 0) << "all three closed";
  EXPECT_EQ(hangup.requests(), 1);
  handle.addReference();
  EXPECT_EQ(hangup.requests(), 2) << "the second call opened a connection of its own";
  EXPECT_EQ(zoatest::countLinesStartingWith(
                zoatest::tracedLines(),
                line("*** RpcProxyPtr::addReference, caught thrift transport exception, errCode=")),
            2)
      << zoatest::tracedLines();
}

TEST_F(RpcProxyPtrTest, ManyThreadsCallThroughOneHandle) {
  ScriptedStub* stub = ScriptedStub::added(server.port());
  const ZOA_POR por = reference(server.port(), stub->por().reference, kKernel, ownStamp());
  RpcProxyPtr handle(ThriftServerUtil::porToString(por), pool);
  handle.addReference();
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string in = "thread " + std::to_string(t) + " round " + std::to_string(round);
        std::string out;
        if (handle.invoke(TestStub::kEcho, in, out) != 0 || out != in) ++wrong;
        handle.addReference();
        if (handle.checkTypeCode("Known.Type") != 1) ++wrong;
        handle.releaseReference();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(stub->state(), "refs=1 held=0") << "every add was matched by its release";
  EXPECT_EQ(pool.busyConnections(), 0);
  EXPECT_LE(pool.openConnections(), kThreads);
  EXPECT_FALSE(zoatest::traced("***")) << zoatest::tracedLines();
  handle.releaseReference();
}

TEST_F(RpcProxyPtrTest, InvokeDumpsTheOutputBlobWithTraceClassHd) {
  // The child is a new copy of the program whose trace flags come from this setting.
  zoatest::ScopedEnv env;
  env.set("DEBUG_THRIFTBRIDGE", "pc:hd");
  zoatest::inFreshProcess([] {
    ASSERT_TRUE(thr::traceOn(thr::kTraceHd));
    Server own;
    ASSERT_TRUE(own.started);
    ScriptedStub* stub = ScriptedStub::added(own.port());
    ThriftClientUtil local(32);
    RpcProxyPtr handle(
        ThriftServerUtil::porToString(reference(own.port(), stub->por().reference, kKernel, ownStamp())), local);
    // The dump goes to the host's logger (here the tests' capture), as the trace lines do.
    zoatest::traceCapture().clear();
    std::string out;
    const int32_t error = handle.invoke(TestStub::kEcho, std::string("AB\x01", 3), out);
    const std::string dump = zoatest::tracedLines();
    EXPECT_EQ(error, 0);
    char head[96];
    std::snprintf(head, sizeof head, "\n=====(RpcProxyPtr::invoke - len=     3, pid=%6d)",
                  static_cast<int>(thr::processId()));
    // The serving side, in this same process, dumps its own copy first.
    const size_t at = dump.find(head);
    ASSERT_NE(at, std::string::npos) << dump;
    EXPECT_EQ(dump.find(std::string(head) + "===================\n41 42 01 "), at) << dump;
    EXPECT_NE(dump.find("|AB.|", at), std::string::npos) << dump;
  });
}

}  // namespace
