// The bridge server lifecycle on plain TCP: port selection from 32768 upward, the
// states and their names, start and stop, and the trace lines of each step. Each
// test that asserts port numbers runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <thrift/transport/TSocket.h>

#include "Frame/Trace.h"
#include "Server/T_Server.h"
#include "support/PrivateNetwork.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"

namespace {

namespace tr = ZOA::Framework::Remoting::ThriftRpc;
using tr::T_Server;
using zoatest::hasLine;

std::string pid() {
  std::ostringstream s;
  s << tr::processId();
  return s.str();
}

std::string expectedId(const std::string& name, int port) {
  return tr::hostIpAddress() + ":" + std::to_string(port) + "-" + pid() + "-" + name;
}

TEST(TServerStateTest, PrintsEveryStateByName) {
  const struct {
    int32_t state;
    const char* name;
  } table[] = {{0, "Limbo"}, {1, "Init"}, {2, "Up"}, {3, "Down"}, {4, "Failed"},
               {5, "badState"}, {-1, "badState"}};
  for (const auto& row : table) EXPECT_STREQ(T_Server::stateName(row.state), row.name);
}

TEST(TServerStateTest, StopOnANeverStartedServerDoesNothing) {
  T_Server server("tbs_u", 'U');
  EXPECT_EQ(server.state(), T_Server::Limbo);
  EXPECT_EQ(server.port(), 0);
  EXPECT_EQ(server.id(), "");
  EXPECT_EQ(server.stop(), -1);
  EXPECT_EQ(server.state(), T_Server::Limbo);
}

class TServerPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_traces = zoatest::enableServerTraces();
    ZOA_ENTER_PRIVATE_NETWORK();
  }
  bool m_traces = false;
};

TEST_F(TServerPortTest, TwoServersTakeTheFirstTwoPorts) {
  T_Server first("tbs_u", 'U');
  T_Server second("tbs_w", 'U');
  ASSERT_EQ(first.start(0, nullptr), 0);
  ASSERT_EQ(second.start(0, nullptr), 0);
  EXPECT_EQ(first.port(), 32768);
  EXPECT_EQ(second.port(), 32769);
  EXPECT_EQ(first.state(), T_Server::Up);
  EXPECT_EQ(first.id(), expectedId("tbs_u", 32768));
  EXPECT_EQ(second.id(), expectedId("tbs_w", 32769));

  // The server answers the service: an unknown method comes back as the
  // dispatcher's no-such-method error.
  auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", 32768);
  socket->open();
  EXPECT_EQ(zoatest::callUnknownMethod(socket, "foo"), "Invalid method name: 'foo'");
  socket->close();

  EXPECT_EQ(first.stop(), 0);
  EXPECT_EQ(second.stop(), 0);
  EXPECT_EQ(first.state(), T_Server::Down);
}

TEST_F(TServerPortTest, ATakenPortIsSkipped) {
  zoatest::PortBlocker blocker(32768);
  ASSERT_TRUE(blocker.ok());
  T_Server server("tbs_u", 'U');
  testing::internal::CaptureStdout();
  const int32_t result = server.start(0, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0);
  EXPECT_EQ(server.port(), 32769);
  if (m_traces) {
    const std::string p = zoatest::pidPrefix();
    const std::string id = expectedId("tbs_u", 32768);
    EXPECT_TRUE(hasLine(out, p + "ThriftServerRunner: [" + id +
                                 "]: state=Failed, server failed to listen to port 32768, pid=" +
                                 pid()))
        << out;
    EXPECT_TRUE(hasLine(out, p + "T_Server::start: [" + id +
                                 "]: state=Failed, server failed to listen to port 32768, pid=" +
                                 pid() + ", will try next available port"))
        << out;
    EXPECT_TRUE(hasLine(out, p + "T_Server::start: [" + expectedId("tbs_u", 32769) +
                                 "]: state=Up, server started listening to port 32769, pid=" +
                                 pid()))
        << out;
  }
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(TServerPortTest, ATakenExplicitPortFailsAfterOneAttempt) {
  zoatest::PortBlocker blocker(32768);
  ASSERT_TRUE(blocker.ok());
  T_Server server("tbs_u", 'U');
  testing::internal::CaptureStdout();
  const int32_t result = server.start(32768, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(server.state(), T_Server::Failed);
  EXPECT_EQ(server.stop(), -1);
  if (m_traces) {
    const std::string p = zoatest::pidPrefix();
    EXPECT_EQ(zoatest::countLinesStartingWith(out, p + "T_Server::start: starting server tbs_u["),
              1)
        << out;
    EXPECT_TRUE(hasLine(
        out, p + "T_Server::start: *** Error: server tbs_u failed to bind to any port, pid=" +
                 pid()))
        << out;
  }
}

TEST_F(TServerPortTest, StartOnAnUpServerOpensNothing) {
  T_Server server("tbs_u", 'U');
  ASSERT_EQ(server.start(0, nullptr), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(server.start(0, nullptr), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(server.port(), 32768);
  if (m_traces) {
    EXPECT_EQ(out, zoatest::pidPrefix() + "T_Server::start: state=Up, pid=" + pid() + "\n");
  }
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(TServerPortTest, StopEndsTheServerThreadWhichFindsDown) {
  T_Server server("tbs_u", 'U');
  ASSERT_EQ(server.start(0, nullptr), 0);
  testing::internal::CaptureStdout();
  const int32_t result = server.stop();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(server.state(), T_Server::Down);
  EXPECT_EQ(server.stop(), -1);
  if (m_traces) {
    const std::string p = zoatest::pidPrefix();
    EXPECT_EQ(out, p + "T_Server::stop: tbs_u, server stop requested, pid=" + pid() + "\n" + p +
                       "ThriftServerRunner: bad server state, pid=" + pid() + "\n" + p +
                       "T_Server::stop: tbs_u, server stopped\n");
  }
  // The port is free again once stop returned.
  zoatest::PortBlocker again(32768);
  EXPECT_TRUE(again.ok());
}

TEST_F(TServerPortTest, StartTracesTheHandshake) {
  if (!m_traces) GTEST_SKIP() << "trace flags were fixed before this test; run it on its own";
  T_Server server("tbs_u", 'U');
  testing::internal::CaptureStdout();
  ASSERT_EQ(server.start(0, nullptr), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string p = zoatest::pidPrefix();
  const std::string addr = tr::hostIpAddress();
  EXPECT_TRUE(hasLine(out, p + "T_Server::start: state=Limbo, pid=" + pid())) << out;
  EXPECT_TRUE(hasLine(out, p + "T_Server::start: starting server tbs_u[" + addr + ":32768-" +
                               pid() + "]"))
      << out;
  EXPECT_TRUE(hasLine(out, p + "T_Server::start_thrift_server: starting server, m_state=Init, pid=" +
                               pid() + ", port=32768"))
      << out;
  EXPECT_TRUE(hasLine(out, p + "T_Server::start_thrift_server: server started, m_state=Up, pid=" +
                               pid() + ", port=32768"))
      << out;
  EXPECT_EQ(zoatest::countLinesStartingWith(out, p + "ThriftServerRunner: starting server, pid=" +
                                                     pid() + ", tid="),
            1)
      << out;
  EXPECT_EQ(zoatest::countLinesStartingWith(out, p + "T_Server::preServe: server is up, pid=" +
                                                     pid() + ", tid="),
            1)
      << out;
  EXPECT_EQ(zoatest::countLinesStartingWith(out, p + "T_Server::notify: preServe calling notify: notify, pid="),
            1)
      << out;
  EXPECT_EQ(zoatest::countLinesStartingWith(out, p + "T_Server::notify: preServe calling notify: notify done, pid="),
            1)
      << out;
  EXPECT_EQ(server.stop(), 0);
}

// Regression: the cleanup and a kernel event that stopped the servers at the same time
// both found the server up, both asked it to stop and both joined its thread, and
// neither came back. The second caller arrives while the first is inside its stop
// (after its first trace line) and must wait for it, then find the server down.
TEST(TServerStopTest, ConcurrentStopsStopOnceAndBothReturn) {
  zoatest::inFreshProcess([] {
    ASSERT_EQ(zoatest::enterPrivateNetwork(), "");
    ::setenv("DEBUG_THRIFTBRIDGE", "gs", 1);
    T_Server server("tbs_u", 'U');
    std::mutex mutex;
    std::condition_variable changed;
    int stopRequests = 0;     // guarded by mutex
    bool firstDone = false;   // guarded by mutex
    bool secondDone = false;  // guarded by mutex
    int32_t firstResult = 1;
    int32_t secondResult = 1;
    std::thread second;
    zoatest::installTraceHook([&](const std::string& line) {
      if (line.find("T_Server::stop: tbs_u, server stop requested") == std::string::npos) return;
      std::unique_lock<std::mutex> lock(mutex);
      ++stopRequests;
      changed.notify_all();
      if (stopRequests != 1) return;
      second = std::thread([&] {
        const int32_t result = server.stop();
        std::lock_guard<std::mutex> done(mutex);
        secondResult = result;
        secondDone = true;
        changed.notify_all();
      });
      // Before the fix the second caller found the server up as well and asked for the
      // stop too. With the fix it waits for this stop; the bound only ends the wait.
      changed.wait_for(lock, std::chrono::seconds(1), [&] { return stopRequests > 1 || secondDone; });
    });
    ASSERT_EQ(server.start(0, nullptr), 0);

    std::thread first([&] {
      const int32_t result = server.stop();
      std::lock_guard<std::mutex> done(mutex);
      firstResult = result;
      firstDone = true;
      changed.notify_all();
    });
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return firstDone && secondDone; })) {
        // Both stoppers hang in the join; nothing can end them, so neither can this process.
        std::fprintf(stderr, "the concurrent stops did not return (requests: %d)\n", stopRequests);
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
    first.join();
    second.join();
    EXPECT_EQ(stopRequests, 1);
    EXPECT_EQ(firstResult, 0);
    EXPECT_EQ(secondResult, -1);
    EXPECT_EQ(server.state(), T_Server::Down);
  });
}

}  // namespace
