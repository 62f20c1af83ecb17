// The client connection pool against real bridge servers of this process: borrowing,
// which idle connection goes to which thread, trimming, closing per kernel, disabling, the TLS first exchange, the
// per-call message budget, many threads at once, and the pool's diagnostic texts.
#include "Client/ThriftClientUtil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <thrift/transport/TTransportException.h>

#include "Client/ConnectionPool.h"
#include "Client/PooledConnection.h"
#include "Client/T_Client.h"
#include "Frame/ProxyFactories.h"
#include "Frame/Trace.h"
#include "Server/T_Server.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"
#include "support/ClosedPort.h"
#include "support/LoopbackSocket.h"
#include "support/PrivateNetwork.h"
#include "support/TestCertificates.h"
#include "ZOA/Kernel.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using thr::BridgeServerClient;
using thr::ConnectionPool;
using thr::PooledConnection;
using thr::T_Client;
using thr::T_Server;
using thr::ThriftClientUtil;
using thr::ZOA_POR;
using zoatest::ScopedEnv;
using zoatest::TestCertificates;

constexpr const char* kLoopback = "127.0.0.1";

ZOA_POR reference(int32_t port, char sec, const std::string& kid = "0x0000002a",
                  const std::string& sst = "000000000001") {
  ZOA_POR por;
  por.serverInfo.ep.addr = kLoopback;
  por.serverInfo.ep.port = port;
  por.serverInfo.attributes["sec"] = std::string(1, sec);
  por.serverInfo.attributes["kid"] = kid;
  por.serverInfo.attributes["sst"] = sst;
  por.serverInfo.attributes["pid"] = "00042";
  por.reference = "00000000DEADBEEF";
  return por;
}

using zoatest::thrown;

// A bridge server of one kind on this process, stopped by the destructor.
class Server {
 public:
  // Picks the server name by kind: 'U' gives tbs_u, 'S' gives tbs_s, and any other letter gives
  // tbs_w. A constructor cannot use ASSERT, so the outcome of the start is kept in started, which
  // each test asserts before it uses port().
  explicit Server(char kind) : m_server(kind == 'U' ? "tbs_u" : kind == 'S' ? "tbs_s" : "tbs_w", kind) {
    started = m_server.start(0, nullptr) == 0;
  }
  // A Server local to a test body ends before the fixture's members do, so it stops while the
  // fixture's pool may still hold open connections to it.
  ~Server() { m_server.stop(); }
  int32_t port() const { return m_server.port(); }
  bool started = false;

 private:
  T_Server m_server;
};

// GoogleTest makes a new fixture object for each test, so each one starts with an empty pool.
// SetUp puts the certificate variables in place before a test body can start a secure server or
// borrow a secure connection. Members are destroyed in reverse order, so the pool goes while env
// still exists.
class ConnectionPoolTest : public testing::Test {
 protected:
  void SetUp() override {
    const TestCertificates& certificates = TestCertificates::get();
    env.set("CertDir", certificates.userDir());
    env.set("Resource", certificates.resourceWith());
    zoatest::traceCapture().clear();  // lines of earlier tests on the same ports
  }
  // The message limit is static and so is shared by all clients of the process. Without this reset
  // the 256 bytes set by the message budget test would carry over into later tests; TearDown also
  // runs when a test body stops at a failed ASSERT.
  void TearDown() override { T_Client::setMaxMessageBytesForTesting(0); }

  ScopedEnv env;
  // The trimming tests build on this 32: their threshold of 40 open connections is 32 plus 8.
  ThriftClientUtil pool{32};
};

TEST(ConnectionPoolSize, ParsedFromTheSettingText) {
  // Results stay within 32 to 256: "5" is raised to 32 and "1000" is lowered to 256. Digits count
  // up to the first other character, so "64x" is 64, while text without a leading number gives 32.
  // A number too large for an integer must end at 256 and not wrap round.
  const struct {
    const char* text;
    int32_t size;
  } cases[] = {{"", 32}, {"abc", 32}, {"5", 32}, {"100", 100}, {"1000", 256},
               {"32", 32}, {"256", 256}, {"64x", 64}, {"-7", 32}, {"99999999999999999999", 256}};
  for (const auto& c : cases) {
    EXPECT_EQ(ThriftClientUtil::parsePoolSize(c.text), c.size) << "\"" << c.text << "\"";
  }
}

TEST(ConnectionPoolSize, TheProcessInstanceReadsTheSettingWhenTheLibraryLoads) {
  const struct {
    const char* text;  // nullptr: unset
    int32_t size;
  } cases[] = {{nullptr, 32}, {"100", 100}, {"1000", 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    ScopedEnv env;
    // The variable has to be in its final state before the child starts, because the child's
    // instance reads it while loading.
    if (c.text) {
      env.set("TbCnxnPoolSize", c.text);
    } else {
      env.unset("TbCnxnPoolSize");
    }
    const int32_t expected = c.size;
    // The child is a new copy of the program: its instance was made at its load.
    zoatest::inFreshProcess([expected] {
      EXPECT_EQ(ThriftClientUtil::instance().poolSize(), expected);
      ::setenv("TbCnxnPoolSize", "200", 1);
      // The 200 written just before lies inside the accepted range and differs from each expected
      // size, so a second reading of the variable would show up here as 200.
      EXPECT_EQ(ThriftClientUtil::instance().poolSize(), expected) << "read once per process";
    });
  }
}

TEST_F(ConnectionPoolTest, ABorrowedConnectionCarriesServiceCallsAndIsReused) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  BridgeServerClient* client = pool.getConnection(por);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->hackToBypassSelfSignedCertificatesOnFirstCall(), 0);
  // The error code comes from the service's answer, so this checks that a request and an error
  // reply both cross the connection. Such an error does not spoil the connection: it is released
  // and handed out again below.
  EXPECT_EQ(thrown([&] { client->checkTypeCode(por, "T"); }).errorCode, 2026002001);
  pool.releaseConnection(por, client);
  EXPECT_EQ(pool.idleConnections(por), 1);
  // Reuse is recognised by the pointer being the same, and the count of one open connection
  // confirms that no second one was made.
  EXPECT_EQ(pool.getConnection(por), client) << "an idle connection is reused";
  EXPECT_EQ(pool.openConnections(), 1);
  EXPECT_EQ(pool.busyConnections(), 1);
  pool.releaseConnection(por, client);
  EXPECT_EQ(pool.busyConnections(), 0);
}

// A thread of its own that runs one job at a time for the test's thread, which waits for
// each: the pool tells threads apart, and this keeps one thread's borrows on one thread.
class Worker {
 public:
  Worker() : m_thread([this] { loop(); }) {}
  ~Worker() {
    run(nullptr);
    m_thread.join();
  }
  // Runs `job` on the worker (nullptr: ends it) and returns when it is done.
  void run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_job = std::move(job);
    m_stop = !m_job;
    m_pending = true;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return !m_pending; });
  }
  // Borrows on the worker.
  BridgeServerClient* borrow(ThriftClientUtil& pool, const ZOA_POR& por) {
    BridgeServerClient* client = nullptr;
    run([&] { client = pool.getConnection(por); });
    return client;
  }
  void release(ThriftClientUtil& pool, const ZOA_POR& por, BridgeServerClient* client) {
    run([&] { pool.releaseConnection(por, client); });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_pending; });
      if (m_stop) {
        m_pending = false;
        m_changed.notify_all();
        return;
      }
      m_job();
      m_pending = false;
      m_changed.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::function<void()> m_job;  // guarded by m_mutex, as are the flags
  bool m_pending = false;
  bool m_stop = false;
  std::thread m_thread;  // last: it starts on the members above
};

TEST_F(ConnectionPoolTest, AThreadGetsBackTheConnectionItGaveBackElseTheOneGivenBackLongestAgo) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  Worker a, b, c, d;
  BridgeServerClient* ofA = a.borrow(pool, por);
  BridgeServerClient* ofB = b.borrow(pool, por);
  BridgeServerClient* ofC = c.borrow(pool, por);
  ASSERT_EQ(std::set<BridgeServerClient*>({ofA, ofB, ofC}).size(), 3u);
  b.release(pool, por, ofB);
  c.release(pool, por, ofC);
  a.release(pool, por, ofA);
  EXPECT_EQ(a.borrow(pool, por), ofA) << "its own, though two were given back before it";
  EXPECT_EQ(d.borrow(pool, por), ofB) << "a thread that gave none back gets the one given back longest ago";
  EXPECT_EQ(b.borrow(pool, por), ofC) << "its own is lent: the one given back longest ago";
  BridgeServerClient* fresh = c.borrow(pool, por);
  EXPECT_EQ(std::set<BridgeServerClient*>({ofA, ofB, ofC, fresh}).size(), 4u) << "none idle: a new one";
  EXPECT_EQ(pool.openConnections(), 4);
  EXPECT_EQ(pool.connectionsOpened(), 4);

  // One thread with two connections at once gets back the one it gave back last, then
  // the other.
  pool.releaseConnection(por, fresh);  // this thread's now
  pool.releaseConnection(por, ofC);
  EXPECT_EQ(pool.getConnection(por), ofC);
  EXPECT_EQ(pool.getConnection(por), fresh);
  a.release(pool, por, ofA);
  d.release(pool, por, ofB);
  pool.releaseConnection(por, ofC);
  pool.releaseConnection(por, fresh);
  EXPECT_EQ(pool.busyConnections(), 0);
}

TEST_F(ConnectionPoolTest, AThreadsConnectionGoesOnlyToItsOwnPool) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR first = reference(server.port(), 'U', "0x0000002a", "000000000001");
  const ZOA_POR second = reference(server.port(), 'U', "0x0000002a", "000000000002");
  BridgeServerClient* ofFirst = pool.getConnection(first);
  pool.releaseConnection(first, ofFirst);
  BridgeServerClient* ofSecond = pool.getConnection(second);
  EXPECT_NE(ofSecond, ofFirst);
  pool.releaseConnection(second, ofSecond);
  // This thread gave back one connection to each pool: each comes back from its own.
  EXPECT_EQ(pool.getConnection(first), ofFirst);
  EXPECT_EQ(pool.getConnection(second), ofSecond);
  pool.releaseConnection(first, ofFirst);
  pool.releaseConnection(second, ofSecond);
  // A connection this thread gave back and that has been closed since is passed over.
  pool.closeConnections(first);
  BridgeServerClient* again = pool.getConnection(first);
  EXPECT_TRUE(pool.holds(again));
  EXPECT_EQ(pool.connectionsOpened(), 3);
  pool.releaseConnection(first, again);
}

TEST_F(ConnectionPoolTest, ReferencesThatDifferOnlyInTheStartStampUseTwoPools) {
  Server server('U');
  ASSERT_TRUE(server.started);
  // Address, port, letter and kernel id are equal; the keys part only at the end, in
  // ...000000000001 and ...000000000002.
  const ZOA_POR first = reference(server.port(), 'U', "0x0000002a", "000000000001");
  const ZOA_POR second = reference(server.port(), 'U', "0x0000002a", "000000000002");
  BridgeServerClient* a = pool.getConnection(first);
  pool.releaseConnection(first, a);
  BridgeServerClient* b = pool.getConnection(second);
  EXPECT_NE(a, b) << "the idle connection of the other pool is not taken";
  EXPECT_EQ(pool.idleConnections(first), 1);
  pool.releaseConnection(second, b);
  EXPECT_EQ(pool.idleConnections(second), 1);
}

TEST_F(ConnectionPoolTest, NullReleaseDoesNothing) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  BridgeServerClient* client = pool.getConnection(por);
  pool.releaseConnection(por, nullptr);
  // The real connection must still count as busy: a null release may not be taken as the return of
  // some other client.
  EXPECT_EQ(pool.busyConnections(), 1);
  pool.releaseConnection(por, client);
}

// A listener that accepts one TCP connection and never says a word: a TLS client that
// connects to it waits for the server's handshake for ever (no time-outs are set).
class SilentPeer {
 public:
  // bindLoopback writes the port through the pointer while m_listener is being initialised, so
  // m_port has to be declared before m_listener. In the other order its own initialiser would run
  // afterwards and set the port back to 0.
  SilentPeer() : m_listener(zoatest::bindLoopback(4, &m_port)) {}
  ~SilentPeer() {
    hangUp();
    ::close(m_listener);
  }
  bool ok() const { return m_listener >= 0; }
  int32_t port() const { return m_port; }
  // Blocks until the client has connected.
  bool accept() {
    m_accepted = ::accept(m_listener, nullptr, nullptr);
    return m_accepted >= 0;
  }
  // May be called repeatedly: resetting to -1 keeps the destructor from closing the same
  // descriptor number again after a test has hung up, when that number could already belong to
  // another file or socket.
  void hangUp() {
    if (m_accepted >= 0) ::close(m_accepted);
    m_accepted = -1;
  }

 private:
  int32_t m_port = 0;
  int m_listener;
  int m_accepted = -1;
};

TEST_F(ConnectionPoolTest, ANullReleaseTakesNoLockWhileAnotherThreadConnects) {
  SilentPeer peer;
  ASSERT_TRUE(peer.ok());
  const ZOA_POR por = reference(peer.port(), 'W');
  std::atomic<int32_t> borrowError{0};
  // The borrower's first exchange never ends while the silent peer stays; the setup
  // once held the pool's lock all along, and no release may wait for a setup.
  std::thread borrower([&] { borrowError = thrown([&] { pool.getConnection(por); }).errorCode; });
  // Waiting for the accept makes sure the borrower is already inside getConnection, and so holds
  // the lock, before the null release starts. Without it the release could run first and prove
  // nothing.
  ASSERT_TRUE(peer.accept());
  // The release runs on a thread of its own so that a release that does block makes the wait below
  // run out after 20 seconds instead of hanging the test.
  auto released = std::async(std::launch::async, [&] { pool.releaseConnection(por, nullptr); });
  const bool returned = released.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the null release waited for the pool's lock";
  // This has to come before the join, since the borrower cannot return while the handshake is
  // pending. It also frees a release that was stuck behind the lock, so the wait on the future
  // below can end.
  peer.hangUp();  // the handshake fails now
  borrower.join();
  released.wait();
  EXPECT_EQ(borrowError.load(), ThriftClientUtil::kCouldNotConnect);
  EXPECT_EQ(pool.openConnections(), 0);
}

TEST_F(ConnectionPoolTest, AfterDisableEveryBorrowFailsButReleasesStillWork) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  // One connection is left idle and one busy before the disabling, so the test shows both that an
  // available idle connection is no longer handed out and that a busy one can still come back.
  BridgeServerClient* idle = pool.getConnection(por);
  BridgeServerClient* busy = pool.getConnection(por);
  pool.releaseConnection(por, idle);
  pool.disable();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const thr::ThrException e = thrown([&] { pool.getConnection(por); });
    EXPECT_EQ(e.errorCode, ThriftClientUtil::kBridgeDisabled);
    EXPECT_EQ(e.errorText, "bridge is disabled");
  }
  pool.releaseConnection(por, busy);
  // Both connections are idle now: disabling closed neither of them, and the late release was
  // booked as usual.
  EXPECT_EQ(pool.idleConnections(por), 2);
  EXPECT_EQ(pool.busyConnections(), 0);
}

// A new connection is set up without the pool's lock, so disable() and the closing of a
// kernel's connections can run while it is under way. The hook acts in that window: the
// connection's "T_Client: srvr_addr" line (trace class "gc") is written by the borrowing
// thread once the borrow has decided to connect and before the connect. A setup that
// outlasts disable() is closed and the borrow fails as disabled; one that outlasts a
// close of its kernel serves its call and is closed when given back; a close of another
// kernel changes nothing.
TEST(ConnectionPoolSetupWindow, WhatHappensMeanwhileDecidesWhatBecomesOfTheNewConnection) {
  enum Meanwhile { kDisable, kCloseItsKernel, kCloseAnotherKernel };
  for (Meanwhile meanwhile : {kDisable, kCloseItsKernel, kCloseAnotherKernel}) {
    SCOPED_TRACE(meanwhile);
    zoatest::inFreshProcess([meanwhile] {
      ::setenv("DEBUG_THRIFTBRIDGE", "gc", 1);
      std::atomic<ThriftClientUtil*> acting{nullptr};
      zoatest::installTraceHook([&](const std::string& line) {
        if (line.find("T_Client: srvr_addr[") == std::string::npos) return;
        ThriftClientUtil* pool = acting.exchange(nullptr);
        if (pool == nullptr) return;
        if (meanwhile == kDisable) pool->disable();
        if (meanwhile == kCloseItsKernel) pool->closeConnectionsToRemoteKernel(42);
        if (meanwhile == kCloseAnotherKernel) pool->closeConnectionsToRemoteKernel(7);
      });
      Server server('U');
      ASSERT_TRUE(server.started);
      ThriftClientUtil pool(32);
      const ZOA_POR por = reference(server.port(), 'U');  // kernel 42
      acting = &pool;
      if (meanwhile == kDisable) {
        const thr::ThrException e = thrown([&] { pool.getConnection(por); });
        EXPECT_EQ(e.errorCode, ThriftClientUtil::kBridgeDisabled);
        EXPECT_EQ(e.errorText, "bridge is disabled");
        EXPECT_EQ(pool.openConnections(), 0) << "the connection made meanwhile was closed";
        return;
      }
      BridgeServerClient* client = pool.getConnection(por);
      EXPECT_EQ(acting.load(), nullptr) << "the hook did not act";
      EXPECT_EQ(client->hackToBypassSelfSignedCertificatesOnFirstCall(), 0) << "the call it was made for";
      EXPECT_EQ(pool.busyConnections(), 1);
      pool.releaseConnection(por, client);
      const int32_t kept = meanwhile == kCloseItsKernel ? 0 : 1;
      EXPECT_EQ(pool.openConnections(), kept);
      EXPECT_EQ(pool.idleConnections(por), kept);
    });
  }
}

using zoatest::ClosedPort;

// The key of a reference's pool: address, port and security letter, kernel id and start
// stamp; absent attributes are empty, and a text ends at its first NUL.
TEST(ConnectionPoolKey, NamesTheEndpointSecurityKernelAndStamp) {
  // The first row carries a pid that must not appear in the key. The second shows that the
  // separators stay when attributes are absent: "h:0--". The last row builds its string with an
  // explicit length of 3, because a plain literal would already end at the NUL and the cut would
  // go untested.
  const struct {
    const char* addr;
    int32_t port;
    std::map<std::string, std::string> attributes;
    const char* key;
  } cases[] = {
      {"10.1.2.3", 32768, {{"sec", "W"}, {"kid", "0x00000002"}, {"sst", "000000000007"}, {"pid", "1"}},
       "10.1.2.3:32768W-0x00000002-000000000007"},
      {"h", 0, {}, "h:0--"},
      {"", -5, {{"sst", "9"}}, ":-5--9"},
      {"a", 1, {{"sec", std::string("S\0x", 3)}, {"kid", "k"}}, "a:1S-k-"},
  };
  for (const auto& c : cases) {
    ZOA_POR por;
    por.serverInfo.ep.addr = c.addr;
    por.serverInfo.ep.port = c.port;
    por.serverInfo.attributes = c.attributes;
    EXPECT_EQ(ConnectionPool::poolKey(por), c.key);
  }
}

TEST_F(ConnectionPoolTest, AnUnreachablePeerFailsTheBorrowAndLeavesNothing) {
  ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  const int32_t freePort = closed.port();
  const ZOA_POR por = reference(freePort, 'U');
  const std::string key = "127.0.0.1:" + std::to_string(freePort) + "U-0x0000002a-000000000001";
  EXPECT_EQ(ConnectionPool::poolKey(por), key);
  // The second attempt must fail in the same way as the first, which shows that the failed borrow
  // left nothing behind that a later one could pick up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const thr::ThrException e = thrown([&] { pool.getConnection(por); });
    EXPECT_EQ(e.errorCode, ThriftClientUtil::kCouldNotConnect);
    EXPECT_EQ(e.errorText, "could not connect to [" + key + "]");
  }
  EXPECT_EQ(pool.openConnections(), 0);
  // The text stops after "err[" because the reason that follows is worded by the transport; the
  // counting below needs only the address part.
  const std::string initFailed =
      "T_Client: init failed, server addr [127.0.0.1:" + std::to_string(freePort) + "U], err[";
  int failedLines = 0;
  for (const std::string& line : zoatest::traceCapture().lines()) {
    failedLines += line.find(initFailed) != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(failedLines, 2) << "every borrow tries once and says why\n" << zoatest::tracedLines();
}

// Regression: every endpoint a borrow ever named kept a pool for the life of the
// process, so peers that sent references to ever new endpoints (each failing its
// connect) grew the pool map without bound. A pool now lives while it has a connection
// or a setup under way.
TEST_F(ConnectionPoolTest, APoolLivesWhileItHasConnectionsSoRefusingEndpointsLeaveNone) {
  ClosedPort closed;
  ASSERT_NE(closed.port(), 0);
  for (int kernel = 1; kernel <= 50; ++kernel) {
    char kid[16];
    std::snprintf(kid, sizeof kid, "0x%08x", kernel);
    const thr::ThrException e = thrown([&] { pool.getConnection(reference(closed.port(), 'U', kid)); });
    EXPECT_EQ(e.errorCode, ThriftClientUtil::kCouldNotConnect);
  }
  EXPECT_EQ(pool.poolCount(), 0) << "refused endpoints keep no pool";

  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR kernel42 = reference(server.port(), 'U', "0x0000002a");
  const ZOA_POR kernel7 = reference(server.port(), 'U', "0x00000007");
  BridgeServerClient* first = pool.getConnection(kernel42);
  BridgeServerClient* second = pool.getConnection(kernel42);
  BridgeServerClient* other = pool.getConnection(kernel7);
  EXPECT_EQ(pool.poolCount(), 2);
  pool.releaseConnection(kernel42, first);
  pool.closeConnections(kernel42);
  EXPECT_EQ(pool.poolCount(), 2) << "the busy connection still holds its pool";
  pool.releaseConnection(kernel42, second);
  BridgeServerClient* again = pool.getConnection(kernel42);
  EXPECT_EQ(again, second) << "the idle connection of the surviving pool is handed out";
  pool.releaseConnection(kernel42, again);
  pool.closeConnections(kernel42);
  EXPECT_EQ(pool.poolCount(), 1);
  pool.releaseConnection(kernel7, other);
  pool.closeConnectionsToRemoteKernel(7);
  EXPECT_EQ(pool.poolCount(), 0);
  EXPECT_EQ(pool.openConnections(), 0);
}

// A dead server's port lies in the kernel's ephemeral range: a new connection to it can
// be given that very port as its local one, and TCP then connects the socket to itself
// (simultaneous open). Narrowing the range to the dead port makes that happen at every
// connect. Unrefused, the 'U' borrow succeeds and its first call reads its own request
// and waits for a reply for ever. Each kind runs in a process and network namespace of
// its own, since the range is the namespace's.
TEST(ConnectionPoolDeadPeer, AConnectionToItselfFailsLikeARefusedConnect) {
  for (char kind : {'U', 'S', 'W'}) {
    SCOPED_TRACE(std::string("kind ") + kind);
    zoatest::inFreshProcess([kind] {
      ASSERT_EQ(zoatest::enterPrivateNetwork(), "");
      const TestCertificates& certificates = TestCertificates::get();
      ::setenv("CertDir", certificates.userDir().c_str(), 1);
      ::setenv("Resource", certificates.resourceWith().c_str(), 1);
      zoatest::traceCapture();
      int32_t deadPort = 0;
      {
        Server server('U');
        ASSERT_TRUE(server.started);
        deadPort = server.port();
      }
      const std::string range = std::to_string(deadPort) + " " + std::to_string(deadPort);
      ASSERT_TRUE(zoatest::writeProcFile("/proc/sys/net/ipv4/ip_local_port_range", range));
      ThriftClientUtil pool(32);
      const ZOA_POR por = reference(deadPort, kind);
      // Twice: the refused connection leaves nothing behind that changes the next one.
      for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto borrow = std::async(std::launch::async, [&] {
          try {
            BridgeServerClient* client = pool.getConnection(por);
            client->addReference(por);
            pool.releaseConnection(por, client);
          } catch (const thr::ThrException& e) {
            return e;
          } catch (const apache::thrift::TException& e) {
            ADD_FAILURE() << "the call failed: " << e.what();
          }
          return thr::ThrException();
        });
        // The bound only ends the test when the call waits for itself for ever.
        if (borrow.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
          ADD_FAILURE() << "the call hangs: its connection reached its own socket\n" << zoatest::tracedLines();
          std::fprintf(stderr, "the call hangs: its connection reached its own socket\n");
          std::_Exit(1);
        }
        const thr::ThrException e = borrow.get();
        EXPECT_EQ(e.errorCode, ThriftClientUtil::kCouldNotConnect);
        EXPECT_EQ(e.errorText, "could not connect to [" + ConnectionPool::poolKey(por) + "]");
      }
      const std::string line = "T_Client: init failed, server addr [127.0.0.1:" + std::to_string(deadPort) +
                               kind + "], err[connect() failed: the socket connected to itself, no server "
                               "listens on the port]";
      int lines = 0;
      for (const std::string& traced : zoatest::traceCapture().lines()) {
        lines += traced.find(line) != std::string::npos ? 1 : 0;
      }
      EXPECT_EQ(lines, 2) << zoatest::tracedLines();
      EXPECT_EQ(pool.openConnections(), 0);
    });
  }
}

TEST_F(ConnectionPoolTest, ASecureKindWithoutItsCertificatesCannotConnect) {
  Server server('U');  // something listens: the failure is the client's TLS set-up
  ASSERT_TRUE(server.started);
  const struct {
    char kind;
    const char* variable;
    const char* reason;
  } cases[] = {
      {'S', "CertDir", "Configuration variable 'CertDir' is not set."},
      {'W', "Resource", "Could not find ZOA 'certificates' directory in any resource directory."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // This inner scope lasts for one case, so the 'W' case takes away Resource without also
    // running with CertDir unset by the 'S' case.
    ScopedEnv unset;
    unset.unset(c.variable);
    const ZOA_POR por = reference(server.port(), c.kind);
    const thr::ThrException e = thrown([&] { pool.getConnection(por); });
    EXPECT_EQ(e.errorCode, ThriftClientUtil::kCouldNotConnect);
    // The caller gets the same general text as for an unreachable peer. The actual reason is found
    // only in the trace, which is why the trace is checked as well.
    EXPECT_EQ(e.errorText, "could not connect to [" + ConnectionPool::poolKey(por) + "]");
    EXPECT_TRUE(zoatest::traced("T_Client: init failed, server addr [127.0.0.1:" + std::to_string(server.port()) +
                                c.kind + "], err[" + c.reason + "]"))
        << zoatest::tracedLines();
    EXPECT_EQ(pool.openConnections(), 0);
  }
}

TEST(TClient, AClientThatIsNotOpenHasNoServiceClient) {
  // The client is constructed but not opened, so getClient has to refuse without any server being
  // involved. The expected text includes its trailing newline.
  T_Client client("127.0.0.1", 1, 'U');
  try {
    client.getClient();
    ADD_FAILURE() << "no exception";
  } catch (const apache::thrift::TException& e) {
    EXPECT_STREQ(e.what(), "T_Client: connection to the server lost\n");
  }
}

TEST_F(ConnectionPoolTest, AReferenceWithoutASecurityLetterFailsTheBorrowAsAnInternalError) {
  Server server('U');
  ASSERT_TRUE(server.started);
  // An empty letter and a missing attribute are separate inputs, and both must end in the same
  // exception type with no connection left open.
  for (bool present : {true, false}) {
    ZOA_POR por = reference(server.port(), 'U');
    if (present) {
      por.serverInfo.attributes["sec"] = "";
    } else {
      por.serverInfo.attributes.erase("sec");
    }
    EXPECT_THROW(pool.getConnection(por), std::runtime_error) << present;
    EXPECT_EQ(pool.openConnections(), 0);
  }
}

// Opens n connections of one pool at once and returns their clients in hand-out order.
std::vector<BridgeServerClient*> borrowMany(ThriftClientUtil& pool, const ZOA_POR& por, int n) {
  std::vector<BridgeServerClient*> clients;
  // Nothing is released between the borrows, so on a pool without idle connections each call has
  // to open a new one, and the n clients are all different and busy.
  for (int i = 0; i < n; ++i) clients.push_back(pool.getConnection(por));
  return clients;
}

// Waits until microTime has moved on: the connections given back on either side of it
// have different stamps, and their order is the order of their idle times.
void nextMicrosecond() {
  const int64_t start = thr::microTime();
  while (thr::microTime() == start) {
  }
}

TEST_F(ConnectionPoolTest, AReleaseBeyondPoolSizePlusEightClosesTheEightLongestIdle) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  pool.setTrimIdleAfterForTesting(0);  // every idle connection has been idle long enough
  // 41 idle and 1 busy: reached with a larger limit, which then drops to 32.
  pool.setPoolSizeForTesting(256);
  std::vector<BridgeServerClient*> clients = borrowMany(pool, por, 42);
  for (int i = 0; i < 41; ++i) {
    pool.releaseConnection(por, clients[i]);
    nextMicrosecond();
  }
  ASSERT_EQ(pool.openConnections(), 42);
  pool.setPoolSizeForTesting(32);
  pool.releaseConnection(por, clients[41]);
  EXPECT_EQ(pool.openConnections(), 34);
  for (int i = 0; i < 42; ++i) {
    EXPECT_EQ(pool.holds(clients[i]), i >= 8) << "connection " << i << " in the order of return";
  }
}

TEST_F(ConnectionPoolTest, TrimmingClosesNoConnectionThatWasIdleLessThanTheTrimTime) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  // 42 callers at once, above poolSize + 8: each connection given back is idle a moment
  // and borrowed again. Trimming it would cost the next borrow a connect.
  pool.setTrimIdleAfterForTesting(3600LL * 1000000);
  std::vector<BridgeServerClient*> clients = borrowMany(pool, por, 42);
  for (BridgeServerClient* client : clients) pool.releaseConnection(por, client);
  EXPECT_EQ(pool.openConnections(), 42);
  std::vector<BridgeServerClient*> again = borrowMany(pool, por, 42);
  EXPECT_EQ(std::set<BridgeServerClient*>(again.begin(), again.end()),
            std::set<BridgeServerClient*>(clients.begin(), clients.end()));
  EXPECT_EQ(pool.connectionsOpened(), 42) << "the second round opened none";
  for (BridgeServerClient* client : again) pool.releaseConnection(por, client);

  // A release above the limit that finds nothing idle for long enough skips the next
  // walks over the connections until the first could be: it trims again from then on.
  pool.setTrimIdleAfterForTesting(20000);  // 20 ms
  again = borrowMany(pool, por, 42);
  EXPECT_EQ(pool.connectionsOpened(), 42);
  pool.releaseConnection(por, again[0]);
  EXPECT_TRUE(pool.holds(again[0])) << "idle for no time yet";
  const int64_t idleLongEnough = thr::microTime() + 20000;
  while (thr::microTime() <= idleLongEnough) std::this_thread::yield();
  pool.releaseConnection(por, again[1]);
  EXPECT_FALSE(pool.holds(again[0])) << "idle for the trim time";
  EXPECT_TRUE(pool.holds(again[1])) << "given back just now";
  EXPECT_EQ(pool.openConnections(), 41);
  for (size_t i = 2; i < again.size(); ++i) pool.releaseConnection(por, again[i]);
}

TEST_F(ConnectionPoolTest, FortyOpenConnectionsAreNotTrimmed) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  pool.setTrimIdleAfterForTesting(0);
  for (BridgeServerClient* client : borrowMany(pool, por, 40)) pool.releaseConnection(por, client);
  EXPECT_EQ(pool.openConnections(), 40);
  EXPECT_EQ(pool.idleConnections(por), 40);
}

TEST_F(ConnectionPoolTest, BusyConnectionsAreNeverTrimmed) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  pool.setTrimIdleAfterForTesting(0);
  std::vector<BridgeServerClient*> clients = borrowMany(pool, por, 45);
  pool.releaseConnection(por, clients[0]);  // 45 open: the one idle goes
  EXPECT_EQ(pool.openConnections(), 44);
  EXPECT_EQ(pool.busyConnections(), 44);
  for (size_t i = 1; i < clients.size(); ++i) pool.releaseConnection(por, clients[i]);
  EXPECT_EQ(pool.openConnections(), 40);
}

TEST_F(ConnectionPoolTest, ClosingPerKernelClosesItsIdleConnectionsOnly) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const struct {
    const char* name;
    bool byReference;
  } cases[] = {{"closeConnectionsToRemoteKernel(42)", false}, {"closeConnections(kid 0x0000002a)", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own pool, so the second way of closing does not start from what the first
    // one left.
    ThriftClientUtil local(32);
    const ZOA_POR kernel42 = reference(server.port(), 'U', "0x0000002a", "000000000001");
    const ZOA_POR kernel42Restarted = reference(server.port(), 'U', "0x0000002a", "000000000002");
    const ZOA_POR kernel7 = reference(server.port(), 'U', "0x00000007");
    BridgeServerClient* idle42 = local.getConnection(kernel42);
    BridgeServerClient* busy42 = local.getConnection(kernel42);
    BridgeServerClient* restarted42 = local.getConnection(kernel42Restarted);
    BridgeServerClient* idle7 = local.getConnection(kernel7);
    local.releaseConnection(kernel42, idle42);
    local.releaseConnection(kernel42Restarted, restarted42);
    local.releaseConnection(kernel7, idle7);
    if (c.byReference) {
      local.closeConnections(kernel42);
    } else {
      local.closeConnectionsToRemoteKernel(42);
    }
    EXPECT_FALSE(local.holds(idle42));
    // This connection belongs to a different pool, as its start stamp differs, yet it is closed
    // too: the kernel id decides and the stamp does not matter.
    EXPECT_FALSE(local.holds(restarted42));
    EXPECT_TRUE(local.holds(busy42)) << "busy connections stay open";
    EXPECT_TRUE(local.holds(idle7)) << "other kernels are left alone";
    EXPECT_EQ(local.idleConnections(kernel42), 0);
    EXPECT_EQ(local.idleConnections(kernel7), 1);
    // The busy one is closed by the borrower's next round.
    local.releaseConnection(kernel42, busy42);
    local.closeConnections(kernel42);
    // Four connections were open at first. The first closing took the two idle ones of kernel 42,
    // the second took the one returned in between, and the one of kernel 7 is left.
    EXPECT_EQ(local.openConnections(), 1);
  }
}

TEST_F(ConnectionPoolTest, SecureKindsConnectAfterTheirFirstExchange) {
  for (char kind : {'S', 'W'}) {
    SCOPED_TRACE(kind);
    Server server(kind);
    ASSERT_TRUE(server.started);
    const ZOA_POR por = reference(server.port(), kind);
    BridgeServerClient* client = pool.getConnection(por);
    EXPECT_EQ(thrown([&] { client->checkTypeCode(por, "T"); }).errorCode, 2026002001);
    pool.releaseConnection(por, client);
    EXPECT_EQ(pool.getConnection(por), client);
    pool.releaseConnection(por, client);
    // Closes the connection while its server is still running and leaves the pool empty for the
    // next kind, so the count after the loop covers both kinds.
    pool.closeConnections(por);
  }
  EXPECT_EQ(pool.openConnections(), 0);
}

TEST_F(ConnectionPoolTest, AServerWithAnotherCertificateFailsTheFirstExchange) {
  env.set("CertDir", TestCertificates::get().otherDir());
  Server server('S');
  ASSERT_TRUE(server.started);
  // The switch back must come after the server has started and before the borrow: the server then
  // presents the certificate of the other directory, while the client checks it against the user's
  // own.
  env.set("CertDir", TestCertificates::get().userDir());
  const ZOA_POR por = reference(server.port(), 'S');
  const thr::ThrException e = thrown([&] { pool.getConnection(por); });
  EXPECT_EQ(e.errorCode, ThriftClientUtil::kCouldNotConnect);
  EXPECT_EQ(e.errorText, "could not connect to [" + ConnectionPool::poolKey(por) + "]");
  EXPECT_EQ(pool.openConnections(), 0);
  // The searched text ends at the bracket after the letter, so it would match an open failure with
  // any reason behind it.
  EXPECT_FALSE(zoatest::traced("T_Client: init failed, server addr [127.0.0.1:" +
                               std::to_string(server.port()) + "S]"))
      << "the transport opened; the first exchange failed";
}

TEST_F(ConnectionPoolTest, TheClientsMessageBudgetRestartsWithEveryCall) {
  Server server('U');
  ASSERT_TRUE(server.started);
  T_Client::setMaxMessageBytesForTesting(256);
  ZOA_POR por = reference(server.port(), 'U');
  BridgeServerClient* client = pool.getConnection(por);
  // Each reply carries an error text of about 80 bytes: 100 of them are far more than
  // one maximum message size together.
  for (int call = 0; call < 100; ++call) {
    ASSERT_EQ(thrown([&] { client->checkTypeCode(por, "T"); }).errorCode, 2026002001) << "call " << call;
  }
  pool.releaseConnection(por, client);
  // The limit itself still holds for one reply: a text of about 300 bytes is too much.
  ZOA_POR longer = por;
  longer.reference = std::string(250, 'A');
  // A separate pool gives the long reply a new connection, apart from the one that has already
  // carried a hundred calls.
  ThriftClientUtil other(32);
  BridgeServerClient* fresh = other.getConnection(longer);
  // The empty handler for the transport exception is the passing outcome. A normal return and a
  // ThrException both mean that the reply was read to its end, so both count as failures.
  try {
    std::string answer;
    fresh->getInterface(answer, longer, std::string(300, 'n'));
    ADD_FAILURE() << "a reply beyond the maximum message size was read";
  } catch (const apache::thrift::transport::TTransportException&) {
  } catch (const thr::ThrException& e) {
    ADD_FAILURE() << "reply read whole: " << e.errorText.size() << " bytes of text";
  }
  other.releaseConnection(longer, fresh);
  other.closeConnections(longer);
}

TEST_F(ConnectionPoolTest, ManyThreadsNeverShareABorrowedConnection) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  constexpr int kThreads = 12;
  constexpr int kRounds = 20;
  std::mutex inUseMutex;
  std::set<BridgeServerClient*> inUse;  // guarded by inUseMutex
  std::atomic<int> shared{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        BridgeServerClient* client = pool.getConnection(por);
        {
          std::lock_guard<std::mutex> lock(inUseMutex);
          // insert reports false when the pointer is already in the set, which means another
          // thread holds the same client at this moment.
          if (!inUse.insert(client).second) ++shared;
        }
        try {
          if (client->hackToBypassSelfSignedCertificatesOnFirstCall() != 0) ++failed;
        } catch (...) {
          // An exception that left the thread's function would end the whole process, so it is
          // counted here and judged after the join.
          ++failed;
        }
        {
          std::lock_guard<std::mutex> lock(inUseMutex);
          // The entry has to go before the release. Afterwards another thread could borrow the
          // same client at once and find it still in the set, and correct sharing out would be
          // counted as an error.
          inUse.erase(client);
        }
        pool.releaseConnection(por, client);
        // Closing the kernel's idle connections must never touch one that another
        // thread holds.
        if (round % 10 == 9) pool.closeConnections(por);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(pool.busyConnections(), 0);
  // Each thread holds at most one connection at a time and idle ones are reused, so there can be
  // no more connections than threads.
  EXPECT_LE(pool.openConnections(), kThreads);
  EXPECT_EQ(pool.idleConnections(por), pool.openConnections());
}

TEST_F(ConnectionPoolTest, MoreThreadsThanPoolSizePlusEightOpenNoMoreConnectionsThanThreads) {
  Server server('U');
  ASSERT_TRUE(server.started);
  const ZOA_POR por = reference(server.port(), 'U');
  constexpr int kThreads = 48;  // above poolSize 32 + 8: every release may trim
  constexpr int kRounds = 30;
  std::mutex heldMutex;
  std::condition_variable allHeld;
  int held = 0;  // guarded by heldMutex
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // All threads hold a connection at once first: 48 are open when the releases start.
      BridgeServerClient* client = pool.getConnection(por);
      {
        std::unique_lock<std::mutex> lock(heldMutex);
        ++held;
        allHeld.notify_all();
        allHeld.wait(lock, [&] { return held == kThreads; });
      }
      for (int round = 0; round < kRounds; ++round) {
        if (round > 0) client = pool.getConnection(por);
        try {
          if (client->hackToBypassSelfSignedCertificatesOnFirstCall() != 0) ++failed;
        } catch (...) {
          ++failed;
        }
        pool.releaseConnection(por, client);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(pool.connectionsOpened(), kThreads) << "a connection was closed and opened again";
  EXPECT_EQ(pool.openConnections(), kThreads);
}

// The kernel's events reach the process's pool.
TEST(ConnectionPoolKernelEvents, DisableOrCloseThePoolOfTheProcess) {
  // Both codes must have the same effect. Each runs in a process of its own because it disables
  // the instance that the whole process shares, which would make later borrows from it fail.
  for (int code : {0, 2}) {
    SCOPED_TRACE(code);
    zoatest::inFreshProcess([code] {
      Server server('U');
      ASSERT_TRUE(server.started);
      ThriftClientUtil& processPool = ThriftClientUtil::instance();
      const ZOA_POR por = reference(server.port(), 'U');
      // Leaves an idle connection behind, so the refusal after the event cannot be due to an empty
      // pool or a failed connect.
      processPool.releaseConnection(por, processPool.getConnection(por));
      ZOA::Framework::Bridges::BridgeEvent event;
      event.code = code;
      EXPECT_EQ(thr::kernelEvent(nullptr, &event), 0);
      EXPECT_EQ(thrown([&] { processPool.getConnection(por); }).errorCode, ThriftClientUtil::kBridgeDisabled);
    });
  }
  zoatest::inFreshProcess([] {
    Server server('U');
    ASSERT_TRUE(server.started);
    ThriftClientUtil& processPool = ThriftClientUtil::instance();
    const ZOA_POR por42 = reference(server.port(), 'U', "0x0000002a");
    const ZOA_POR por7 = reference(server.port(), 'U', "0x00000007");
    processPool.releaseConnection(por42, processPool.getConnection(por42));
    processPool.releaseConnection(por7, processPool.getConnection(por7));
    ZOA::Framework::Bridges::BridgeEvent event;
    event.code = 3;
    // The event names the kernel by number, while the references carry it as text: 42 matches
    // 0x0000002a and leaves 0x00000007 alone.
    event.kernelId = 42;
    EXPECT_EQ(thr::kernelEvent(nullptr, &event), 0);
    EXPECT_EQ(processPool.idleConnections(por42), 0);
    // Unlike codes 0 and 2, this event touches one kernel's connections: the idle one of kernel 7
    // stays and is the only one still open.
    EXPECT_EQ(processPool.idleConnections(por7), 1);
    EXPECT_EQ(processPool.openConnections(), 1);
  });
}

}  // namespace
