// Many host threads calling through one proxy at once while they add and release local
// references on it: every call is answered with its own value, the remote object sees
// one reference for the proxy, and the stub goes with the last local release.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "remote/EchoInterface.h"
#include "remote/RaisedException.h"
#include "remote/ReferenceText.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"
#include "support/ScratchDir.h"

namespace {

using namespace zoatest;

TEST(ConcurrentCalls, ThreadsSharingOneProxyGetTheirOwnAnswersAndTheCountsBalance) {
  ZOA_REQUIRE_NETNS();
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 25;
  RemoteBridge& bridge = RemoteBridge::instance();
  ASSERT_EQ("", bridge.failure());
  ScratchDir scratch;
  ServingHost host({"--types", echoTypesFile(scratch), "--export", kEchoExport});
  ASSERT_TRUE(host.ready()) << host.output();
  const int32_t objectsBefore = bridge.objectCount();
  const size_t mark = bridge.traceMark();

  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, host.reference(0));
  ASSERT_TRUE(echo);
  std::atomic<int> wrong{0};
  std::atomic<int> raisedCount{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        ZOA::Component::ObjectRef mine = echo;  // a local reference of this thread's own
        RaisedException raised;
        const int32_t number = t * 1000 + i;
        if (echoCall(mine, kPass, number, &raised) != number) ++wrong;
        if (raised.raised) ++raisedCount;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(0, raisedCount.load());
  EXPECT_EQ(objectsBefore + 1, bridge.objectCount());
  echo.reset();
  ASSERT_TRUE(host.waitForReceived("releaseReference", 1)) << host.output();
  EXPECT_EQ(objectsBefore, bridge.objectCount());

  // A connection is opened only when every open one is busy: never more than one per
  // calling thread.
  const size_t opened = countEqual(bridge.traceLinesSince(mark), connectedLine(porOf(host.reference(0))));
  EXPECT_GE(opened, 1u);
  EXPECT_LE(opened, static_cast<size_t>(kThreads));

  const StopAccounts stopped = host.stop();
  ASSERT_GE(stopped.objectCount, 0) << host.output();
  EXPECT_EQ(stopped.objectCountBefore, stopped.objectCount);
  EXPECT_EQ(stopped.liveBlocksBefore, stopped.liveBlocks);
  EXPECT_EQ(static_cast<size_t>(kThreads * kCallsPerThread), host.received("invoke"));
  EXPECT_EQ(1u, host.received("addReference"));
  EXPECT_EQ(1u, host.received("releaseReference"));
}

}  // namespace
