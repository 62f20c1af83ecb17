// The demo's callback: hub_listener, as a child process, subscribes a listener of its own
// to the hub of a zoahost child, which calls it back through hub_listener's bridge
// server during subscribe and for every publish; after clear neither process keeps
// anything of the other.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "zoahost/ChildProcess.h"
#include "server/RegistryTestSupport.h"
#include "support/ScratchDir.h"
#include "support/TextLines.h"

namespace {

using zoahost::ChildProcess;
using zoatest::ScratchDir;


using zoatest::hasLine;

TEST(DemoHubListener, TheHubCallsTheListenerBackDuringSubscribeAndForEveryPublish) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string refFile = scratch.file("hub.ref");
  ChildProcess host(ZOA_ZOAHOST, {"serve", "--export", "hub", "--ref-file", refFile});
  ASSERT_TRUE(host.started() && host.waitForLine("ready")) << host.output();
  ASSERT_NE(zoatest::firstLineOf(refFile).find("__Thrift__"), std::string::npos) << host.output();

  ChildProcess listener(ZOA_HUB_LISTENER, {"--ref-file", refFile}, ChildProcess::Streams::kSeparate);
  ASSERT_TRUE(listener.started());
  EXPECT_EQ(0, listener.wait()) << listener.output() << listener.errorOutput();
  // In this order: the call back arrives before subscribe returns, each publish's after
  // the listener heard it.
  const std::vector<std::string> expected = {
      "subscribing the listener",
      "listener heard \"subscribed\"",
      "subscribe returned; the listener heard 1 text(s) during the call",
      "listener heard \"first news\"",
      "publish(\"first news\") reached 1 listener(s)",
      "listener heard \"second news\"",
      "publish(\"second news\") reached 1 listener(s)",
      "listener heard \"last news\"",
      "publish(\"last news\") reached 1 listener(s)",
      "cleared the hub",
      "heard during subscribe: \"subscribed\"",
      "heard after subscribe: \"first news\" \"second news\" \"last news\"",
      "released the hub, objectCount=0",
      "cleanup done",
  };
  // Standard output holds these lines and nothing else: the bridge's go to standard error.
  std::string all;
  for (const std::string& line : expected) all += line + "\n";
  EXPECT_EQ(all, listener.output());
  // The hub's proxy of the listener went with clear, the listener's proxy of the hub
  // with its release: nothing of the exchange is left in the hub's process.
  EXPECT_EQ(0, host.stop()) << host.output();
  EXPECT_TRUE(hasLine(host.output(),
                      "stopped: objectCount=0 liveBlocks=0 (before exports: objectCount=0 liveBlocks=0)"))
      << host.output();
}

TEST(DemoHubListener, BadUsageEndsWithStatusTwoAndAGoneHubWithStatusOne) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string refFile = scratch.file("hub.ref");
  {
    ChildProcess host(ZOA_ZOAHOST, {"serve", "--export", "hub", "--ref-file", refFile});
    ASSERT_TRUE(host.started() && host.waitForLine("ready")) << host.output();
    EXPECT_EQ(0, host.stop()) << host.output();
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  } cases[] = {
      {{}, 2, "hub_listener: give either a reference text or --ref-file FILE"},
      {{"--ref-file", scratch.file("missing.ref")}, 2,
       "hub_listener: cannot read the reference file " + scratch.file("missing.ref") + ": No such file or directory"},
      {{"--ref-file", refFile}, 1,
       "hub_listener: subscribe failed: ZOA.ZOASystemException \"ThriftBridge: Caught unknown exception when "
       "processing invoke, server might have died\""},
  };
  for (const Case& c : cases) {
    ChildProcess run(ZOA_HUB_LISTENER, c.args);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(c.status, run.wait()) << run.output();
    EXPECT_TRUE(hasLine(run.output(), c.line)) << run.output();
    if (c.status != 1) continue;
    // The failure is followed by the line that says why; the gone hub's port is free, and
    // the listener's own first server may have taken it.
    EXPECT_TRUE(run.output().find("\nhub_listener: cannot connect to ") != std::string::npos ||
                run.output().find("\nhub_listener: the reference leads to this process itself: ") != std::string::npos)
        << run.output();
  }
}

}  // namespace
