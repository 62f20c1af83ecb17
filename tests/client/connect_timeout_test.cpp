// The pool's opt-in connect time-out ("TbCnxnConnectTimeoutMs"): how the setting's text
// is read, and a borrow from a peer that drops SYNs, which holds the pool's lock while
// it connects, against a borrow from a live peer on another thread meanwhile.
#include "Client/ThriftClientUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "Client/ConnectionPool.h"
#include "Server/T_Server.h"
#include "server/RegistryTestSupport.h"
#include "support/ClosedPort.h"
#include "support/DroppingPeer.h"
#include "support/ScopedEnv.h"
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
// makes a call on it.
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
                                "], err[open() timed out]"))
        << zoatest::tracedLines();
  }
}

// Not a verdict: prints how long a borrow from a live peer waits behind a dropping
// connect with and without the setting (the latter takes the kernel's SYN retry time,
// about two minutes). Run with --gtest_also_run_disabled_tests.
TEST_F(ConnectTimeout, DISABLED_MeasureHowLongALiveBorrowWaitsBehindADroppingConnect) {
  for (const char* setting : {"", "1000", "300"}) {
    const Race race = raceBehindADroppingConnect('U', setting);
    std::printf("TbCnxnConnectTimeoutMs=\"%s\": the live borrow waited %ld ms; the dropping borrow %s: %s\n",
                setting, race.liveWaitMs, race.droppedFailed ? "failed" : "succeeded",
                race.dropped.errorText.c_str());
  }
}

}  // namespace
