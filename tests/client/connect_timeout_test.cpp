// The pool's opt-in setup time-out ("TbCnxnConnectTimeoutMs"): how the setting's text
// is read; borrows whose setup stalls (a peer that drops SYNs, a TLS listener that never
// speaks, one that completes the handshake and never answers) against borrows from a
// live peer on other threads meanwhile; and the step a setup that runs out of time
// names.
#include "Client/ThriftClientUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client/ConnectionPool.h"
#include "Server/T_Server.h"
#include "server/RegistryTestSupport.h"
#include "support/ClosedPort.h"
#include "support/DroppingPeer.h"
#include "support/RawTls.h"
#include "support/ScopedEnv.h"
#include "support/SilentPeer.h"
#include "support/TestCertificates.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using thr::BridgeServerClient;
using thr::ThriftClientUtil;
using thr::ZOA_POR;
using zoatest::ScopedEnv;

ZOA_POR reference(int32_t port, char sec) {
  ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = port;
  por.serverInfo.attributes["sec"] = std::string(1, sec);
  por.serverInfo.attributes["kid"] = "0x0000002a";
  por.serverInfo.attributes["sst"] = "000000000001";
  por.reference = "00000000DEADBEEF";
  return por;
}

std::string note(const std::string& text, const std::string& what) {
  return "TbCnxnConnectTimeoutMs=\"" + text + "\" " + what;
}
const char* const kNoTimeOut = "is not positive: connects have no time-out";
const char* const kNotANumber = "is not a whole number of milliseconds: connects have no time-out";
const char* const kCapped = "is above 600000: connects time out after 600000 ms";

TEST(ConnectTimeoutSetting, ParsedFromTheSettingText) {
  const struct {
    const char* text;
    int32_t milliseconds;
    const char* what;  // the note's verdict, null for none
  } cases[] = {
      {"", 0, nullptr},          {"250", 250, nullptr},       {"+250", 250, nullptr},
      {"600000", 600000, nullptr}, {"abc", 0, kNotANumber},   {"250ms", 0, kNotANumber},
      {"2.5", 0, kNotANumber},   {"250 ", 0, kNotANumber},    {"0", 0, kNoTimeOut},
      {"-5", 0, kNoTimeOut},     {"600001", 600000, kCapped}, {"99999999999999999999", 600000, kCapped},
  };
  for (const auto& c : cases) {
    std::string written = "unchanged";
    EXPECT_EQ(ThriftClientUtil::parseConnectTimeout(c.text, &written), c.milliseconds) << "\"" << c.text << "\"";
    EXPECT_EQ(written, c.what ? note(c.text, c.what) : "") << "\"" << c.text << "\"";
  }
  std::string written;
  ThriftClientUtil::parseConnectTimeout("a\nb", &written);
  EXPECT_EQ(written, note("a\\x0ab", kNotANumber)) << "a control character is written escaped";
}

TEST(ConnectTimeoutSetting, TheProcessInstanceReadsItAndTheFirstBorrowReportsABadValue) {
  const struct {
    const char* text;  // nullptr: unset
    int32_t milliseconds;
    const char* what;
  } cases[] = {{nullptr, 0, nullptr}, {"250", 250, nullptr}, {"soon", 0, kNotANumber},
               {"-1", 0, kNoTimeOut}, {"700000", 600000, kCapped}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    ScopedEnv env;
    if (c.text) {
      env.set("TbCnxnConnectTimeoutMs", c.text);
    } else {
      env.unset("TbCnxnConnectTimeoutMs");
    }
    const int32_t expected = c.milliseconds;
    const std::string line = c.what ? "*** ThriftClientUtil: " + note(c.text, c.what) : "";
    // The child is a new copy of the program: its instance was made at its load.
    zoatest::inFreshProcess([expected, line] {
      zoatest::traceCapture();
      ThriftClientUtil& pool = ThriftClientUtil::instance();
      EXPECT_EQ(pool.connectTimeoutMs(), expected);
      zoatest::ClosedPort closed;
      for (int borrow = 0; borrow < 2; ++borrow) {
        zoatest::thrown([&] { pool.getConnection(reference(closed.port(), 'U')); });
      }
      int notes = 0;
      for (const std::string& traced : zoatest::traceCapture().lines()) {
        notes += traced.find("ThriftClientUtil: TbCnxnConnectTimeoutMs") != std::string::npos ? 1 : 0;
      }
      EXPECT_EQ(notes, line.empty() ? 0 : 1) << "once, at the first borrow\n" << zoatest::tracedLines();
      if (!line.empty()) {
        EXPECT_TRUE(zoatest::traced(line)) << zoatest::tracedLines();
      }
    });
  }
}

// One thread borrows a connection to a peer that drops SYNs; once its connect is seen
// pending, this thread borrows a connection to a live server of the same kind and
// makes a call on it. When connects ran under the pool's lock, the live borrow waited
// for the dropping connect to give up.
struct Race {
  thr::ThrException dropped;          // what the dropping borrow failed with
  bool droppedFailed = false;
  bool witnessPendingAfterLive = false;  // a raw connect without time-out still waited
  int liveCall = -1;
  long liveWaitMs = -1;  // reported, never asserted
  std::string droppedKey;
};

Race raceBehindADroppingConnect(char kind, const std::string& setting) {
  Race race;
  thr::T_Server live(kind == 'U' ? "tbs_u" : "tbs_w", kind);
  if (live.start(0, nullptr) != 0) {
    ADD_FAILURE() << "the live server did not start";
    return race;
  }
  zoatest::DroppingPeer peer;
  if (!peer.ok()) {
    ADD_FAILURE() << "no SYN-dropping listener could be set up";
    live.stop();
    return race;
  }
  ThriftClientUtil pool(32, setting);
  const ZOA_POR dropping = reference(peer.port(), kind);
  race.droppedKey = thr::ConnectionPool::poolKey(dropping);
  auto droppingBorrow = std::async(std::launch::async, [&pool, &dropping, &race] {
    try {
      pool.getConnection(dropping);
    } catch (const thr::ThrException& e) {
      race.droppedFailed = true;
      return e;
    }
    return thr::ThrException();
  });
  // The witness and the borrow's own connect, both waiting for the kernel's retries.
  // Seen once is enough: on a loaded machine the borrow's connect may have timed out
  // again by the time this thread looks twice.
  bool seenPending = false;
  for (int i = 0; i < 30000 && !seenPending; ++i) {
    seenPending = peer.pendingConnects() >= 2;
    if (!seenPending) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(seenPending) << "the dropping borrow's connect was never seen pending";
  const auto start = std::chrono::steady_clock::now();
  const ZOA_POR livePeer = reference(live.port(), kind);
  BridgeServerClient* client = pool.getConnection(livePeer);
  race.liveWaitMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
  race.witnessPendingAfterLive = peer.witnessPending();
  race.liveCall = client->hackToBypassSelfSignedCertificatesOnFirstCall();
  pool.releaseConnection(livePeer, client);
  race.dropped = droppingBorrow.get();
  live.stop();
  return race;
}

class ConnectTimeout : public testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    const zoatest::TestCertificates& certificates = zoatest::TestCertificates::get();
    env.set("CertDir", certificates.userDir());
    env.set("Resource", certificates.resourceWith());
    zoatest::traceCapture();
  }
  ScopedEnv env;
};

TEST_F(ConnectTimeout, ABorrowFromADroppingPeerGivesUpWithoutHoldingUpOtherBorrows) {
  for (char kind : {'U', 'W'}) {
    SCOPED_TRACE(std::string("kind ") + kind);
    const Race race = raceBehindADroppingConnect(kind, "300");
    std::printf("a live %c borrow waited %ld ms behind a dropping connect (TbCnxnConnectTimeoutMs=300)\n",
                kind, race.liveWaitMs);
    EXPECT_EQ(race.liveCall, 0);
    EXPECT_TRUE(race.witnessPendingAfterLive)
        << "the live borrow waited as long as the kernel retries a dropped SYN";
    ASSERT_TRUE(race.droppedFailed);
    EXPECT_EQ(race.dropped.errorCode, ThriftClientUtil::kCouldNotConnect);
    EXPECT_EQ(race.dropped.errorText, "could not connect to [" + race.droppedKey + "]");
    const std::string port = race.droppedKey.substr(10, race.droppedKey.find(kind, 10) - 10);
    EXPECT_TRUE(zoatest::traced("T_Client: init failed, server addr [127.0.0.1:" + port + kind +
                                "], err[connect timed out: the connection's setup took more than 300 ms]"))
        << zoatest::tracedLines();
  }
}

// A TLS listener that completes the handshake with the given identity and then never
// answers: a client's first exchange waits for a reply that does not come. It serves one
// connection; the destructor ends it.
class MuteTlsPeer {
 public:
  MuteTlsPeer(const std::string& certFile, const std::string& keyFile) {
    m_ctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate_chain_file(m_ctx.get(), certFile.c_str());
    SSL_CTX_use_PrivateKey_file(m_ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM);
    m_listen = zoatest::listenLoopback(&m_port);
    m_thread = std::thread([this] { serve(); });
  }
  ~MuteTlsPeer() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    ::shutdown(m_listen.get(), SHUT_RDWR);  // wakes an accept that nobody answered
    m_thread.join();
  }
  int32_t port() const { return m_port; }
  bool handshakeDone() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_handshakeDone;
  }

 private:
  void serve() {
    zoatest::blockSigpipeInThisThread();
    zoatest::Fd connection(::accept(m_listen.get(), nullptr, nullptr));
    if (connection.get() < 0) return;
    zoatest::SslPtr ssl(SSL_new(m_ctx.get()));
    SSL_set_fd(ssl.get(), connection.get());
    const bool done = SSL_accept(ssl.get()) == 1;
    ERR_clear_error();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_handshakeDone = done;
    m_changed.wait(lock, [this] { return m_stopping; });
  }

  zoatest::SslCtxPtr m_ctx;
  zoatest::Fd m_listen;
  int m_port = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_handshakeDone = false;  // guarded by m_mutex
  bool m_stopping = false;       // guarded by m_mutex
  std::thread m_thread;          // started last: it reads the members above
};

// The outcome of one borrow on a thread of its own.
struct Borrow {
  std::future<thr::ThrException> failure;  // empty exception: the borrow succeeded
  bool done() const { return failure.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

Borrow borrowOnAThreadOfItsOwn(ThriftClientUtil& pool, const ZOA_POR& por) {
  Borrow borrow;
  borrow.failure = std::async(std::launch::async, [&pool, por] {
    try {
      pool.releaseConnection(por, pool.getConnection(por));
    } catch (const thr::ThrException& e) {
      return e;
    }
    return thr::ThrException();
  });
  return borrow;
}

// Waits (with a bound that only ends a test that went wrong) until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 30000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

// Without a time-out: a TLS setup waits for a silent listener's handshake and a connect
// for a peer that drops SYNs, each for as long as its peer lets it. Meanwhile borrows
// of live connections, pooled and new, must go on: when the setup ran under the pool's
// lock, the first stalled borrow held up every other one.
TEST_F(ConnectTimeout, StalledSetupsHoldUpNoBorrowOfALivePeer) {
  thr::T_Server live("tbs_u", 'U');
  ASSERT_EQ(live.start(0, nullptr), 0);
  zoatest::SilentPeer silent;
  auto dropping = std::make_unique<zoatest::DroppingPeer>();
  ASSERT_NE(silent.port(), 0);
  ASSERT_TRUE(dropping->ok()) << "no SYN-dropping listener could be set up";
  ThriftClientUtil pool(32, "");
  const ZOA_POR livePeer = reference(live.port(), 'U');
  pool.releaseConnection(livePeer, pool.getConnection(livePeer));
  ASSERT_EQ(pool.idleConnections(livePeer), 1);

  Borrow handshake = borrowOnAThreadOfItsOwn(pool, reference(silent.port(), 'W'));
  Borrow connect = borrowOnAThreadOfItsOwn(pool, reference(dropping->port(), 'U'));
  // The TLS client's hello has reached the silent listener; the dropping peer sees
  // the borrow's SYN beside its own witness's.
  EXPECT_TRUE(silent.waitForRequests(1)) << "the TLS setup never reached the silent listener";
  EXPECT_TRUE(eventually([&] { return dropping->pendingConnects() >= 2; }))
      << "the dropping borrow's connect was never seen pending";

  auto liveCalls = std::async(std::launch::async, [&] {
    BridgeServerClient* pooled = pool.getConnection(livePeer);
    BridgeServerClient* fresh = pool.getConnection(livePeer);
    const int answers = pooled->hackToBypassSelfSignedCertificatesOnFirstCall() +
                        fresh->hackToBypassSelfSignedCertificatesOnFirstCall();
    const bool twoConnections = pooled != fresh;
    pool.releaseConnection(livePeer, pooled);
    pool.releaseConnection(livePeer, fresh);
    return twoConnections && answers == 0;
  });
  // The bound only ends a test whose live borrows wait behind the stalled ones.
  const bool liveDone = liveCalls.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(liveDone) << "the live borrows waited for the stalled setups";
  EXPECT_FALSE(handshake.done()) << "the TLS setup ended before the live calls did";
  EXPECT_GE(dropping->pendingConnects(), 2) << "the dropping connect ended before the live calls did";

  silent.hangUp();  // the handshake fails now
  dropping.reset();  // the next SYN the dropping connect sends is refused
  EXPECT_EQ(handshake.failure.get().errorCode, ThriftClientUtil::kCouldNotConnect);
  EXPECT_EQ(connect.failure.get().errorCode, ThriftClientUtil::kCouldNotConnect);
  EXPECT_TRUE(liveCalls.get());
  EXPECT_EQ(pool.openConnections(), 2) << "the two live connections, and nothing of the stalled setups";
  live.stop();
}

// With the time-out, a setup gives up at its deadline, in whichever step it waits, and
// the init-failed line says which: a connect that is never answered, a TLS handshake a
// silent listener never answers, a first exchange after a handshake that a mute peer
// completed. All stall at once, on one pool.
TEST_F(ConnectTimeout, ASetupThatRunsOutOfTimeNamesTheStepItWaitedIn) {
  // Declared first, so that a borrow still waiting when the test ends is set free by
  // its peer going away before its future is waited for.
  std::vector<Borrow> borrows;
  const zoatest::TestCertificates& certificates = zoatest::TestCertificates::get();
  zoatest::DroppingPeer dropping;
  zoatest::SilentPeer silent;
  MuteTlsPeer muteS(certificates.userDir() + "/user_public_cert.pem",
                    certificates.userDir() + "/user_private_key.pem");
  MuteTlsPeer muteW(certificates.kweDir() + "/kwe_public_cert.pem",
                    certificates.kweDir() + "/kwe_private_key.pem");
  ASSERT_TRUE(dropping.ok()) << "no SYN-dropping listener could be set up";
  ASSERT_NE(silent.port(), 0);
  ThriftClientUtil pool(32, "2000");
  const struct {
    char kind;
    int32_t port;
    const char* step;
  } cases[] = {
      {'U', dropping.port(), "connect"},        {'W', dropping.port(), "connect"},
      {'S', silent.port(), "TLS handshake"},    {'W', silent.port(), "TLS handshake"},
      {'S', muteS.port(), "first exchange"},    {'W', muteW.port(), "first exchange"},
  };
  for (const auto& c : cases) borrows.push_back(borrowOnAThreadOfItsOwn(pool, reference(c.port, c.kind)));
  // Each setup got as far as its step before its time ran out.
  EXPECT_TRUE(eventually([&] { return dropping.pendingConnects() >= 3 || borrows[0].done(); }));
  EXPECT_TRUE(silent.waitForRequests(2)) << "the TLS setups never reached the silent listener";
  for (size_t i = 0; i < borrows.size(); ++i) {
    SCOPED_TRACE(std::string("kind ") + cases[i].kind + ", " + cases[i].step);
    // The bound only ends a test whose setup does not time out.
    if (borrows[i].failure.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the setup is still waiting";
      continue;
    }
    const thr::ThrException failure = borrows[i].failure.get();
    const ZOA_POR por = reference(cases[i].port, cases[i].kind);
    EXPECT_EQ(failure.errorCode, ThriftClientUtil::kCouldNotConnect);
    EXPECT_EQ(failure.errorText, "could not connect to [" + thr::ConnectionPool::poolKey(por) + "]");
    EXPECT_TRUE(zoatest::traced("T_Client: init failed, server addr [127.0.0.1:" + std::to_string(cases[i].port) +
                                cases[i].kind + "], err[" + cases[i].step +
                                " timed out: the connection's setup took more than 2000 ms]"))
        << zoatest::tracedLines();
  }
  EXPECT_TRUE(muteS.handshakeDone());
  EXPECT_TRUE(muteW.handshakeDone());
  EXPECT_EQ(pool.openConnections(), 0);
}

// Not a verdict: prints how long a borrow from a live peer waits behind a dropping
// connect with and without the setting, and how the dropping borrow ends (without the
// setting after the kernel's SYN retry time, about two minutes). Run with
// --gtest_also_run_disabled_tests.
TEST_F(ConnectTimeout, DISABLED_MeasureHowLongALiveBorrowWaitsBehindADroppingConnect) {
  for (const char* setting : {"", "1000", "300"}) {
    const Race race = raceBehindADroppingConnect('U', setting);
    std::printf("TbCnxnConnectTimeoutMs=\"%s\": the live borrow waited %ld ms; the dropping borrow %s: %s\n",
                setting, race.liveWaitMs, race.droppedFailed ? "failed" : "succeeded",
                race.dropped.errorText.c_str());
  }
}

}  // namespace
