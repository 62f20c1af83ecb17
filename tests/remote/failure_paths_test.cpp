// Calls through proxies whose peer is gone, never was there, restarted or may no longer
// be called: each ends in the caller's exception record, the call handle writes its
// failure lines whatever the trace classes are, and the next call to a live peer of
// another kernel works on the connection it already had.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "remote/EchoInterface.h"
#include "remote/FailureLines.h"
#include "remote/RaisedException.h"
#include "remote/ReferenceText.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"
#include "support/ClosedPort.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDir.h"

namespace {

using namespace zoatest;

class FailurePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ("", bridge.failure());
    ASSERT_TRUE(live.ready()) << live.output();
    liveEcho = bridge.proxy(kEchoInterface, live.reference(0));
    ASSERT_TRUE(liveEcho);
    expectLiveCallWorks();  // the live peer's connection is idle in the pool from now on
  }

  void expectLiveCallWorks() {
    RaisedException raised;
    EXPECT_EQ(41, echoCall(liveEcho, kPass, 41, &raised));
    EXPECT_FALSE(raised.raised) << raised;
  }

  // After a failure: the live peer of another kernel still answers, and on the
  // connection it had (the failure closed only the failed kernel's connections).
  void expectLivePeerUntouchedSince(size_t mark) {
    expectLiveCallWorks();
    EXPECT_EQ(0u, countEqual(bridge.traceLinesSince(mark), connectedLine(porOf(live.reference(0)))));
  }

  // A peer serving one echo servant; `blocking` makes its "hang" method never return.
  std::vector<std::string> echoArgs(bool blocking = false) {
    std::vector<std::string> args{"--types", types, "--export", kEchoExport};
    if (blocking) args.insert(args.end(), {"--block", kHangMethod});
    return args;
  }

  RemoteBridge& bridge = RemoteBridge::instance();
  ScratchDir scratch;
  const std::string types = echoTypesFile(scratch);
  ServingHost live{echoArgs()};
  ZOA::Component::ObjectRef liveEcho;
};

TEST_F(FailurePaths, PeerKilledBeforeACall) {
  ServingHost peer(echoArgs());
  ASSERT_TRUE(peer.ready()) << peer.output();
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer.reference(0));
  ASSERT_TRUE(echo);
  RaisedException raised;
  EXPECT_EQ(3, echoCall(echo, kPass, 3, &raised));
  EXPECT_FALSE(raised.raised) << raised;

  const size_t mark = bridge.traceMark();
  peer.process().kill();
  EXPECT_EQ(1004, echoCall(echo, kPass, 4, &raised));
  expectPeerUnreachable(raised, "killed before the call");
  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  expectTransportFailureLines(lines);
  // The broken connection went with the other idle connections to that kernel.
  EXPECT_TRUE(contains(lines, "s====( closeConnectionsToRemoteKernel kid=" + std::to_string(peer.kernelId()) +
                                  " )===========================")) << peer.kernelId();
  expectLivePeerUntouchedSince(mark);
}

TEST_F(FailurePaths, PeerKilledDuringACall) {
  ServingHost peer(echoArgs(true));
  ASSERT_TRUE(peer.ready()) << peer.output();
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer.reference(0));
  ASSERT_TRUE(echo);
  const size_t mark = bridge.traceMark();
  RaisedException raised;
  int32_t back = 0;
  std::thread caller([&] { back = echoCall(echo, kHang, 5, &raised); });
  const bool inside = peer.process().waitForLine("blocked in hang");
  peer.process().kill();  // also unblocks the caller when the call never got inside
  caller.join();
  ASSERT_TRUE(inside) << peer.output();
  EXPECT_EQ(1005, back);
  expectPeerUnreachable(raised, "killed during the call");
  expectTransportFailureLines(bridge.traceLinesSince(mark));
  expectLivePeerUntouchedSince(mark);
}

TEST_F(FailurePaths, PeerThatNeverListened) {
  ClosedPort closed;
  ASSERT_NE(0, closed.port());
  thr::ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = closed.port();
  por.serverInfo.attributes = {{"kid", "0x000000ab"}, {"name", "tbs_u"}, {"pid", "00001"},
                               {"sec", "U"},          {"sst", "000000000001"}};
  por.reference = "00000000DEADBEEF";
  const std::string reference = "1 1__Thrift__" + thr::ThriftServerUtil::porToString(por);

  const size_t mark = bridge.traceMark();
  int32_t errorCode = -7;
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, reference, &errorCode);
  ASSERT_TRUE(echo) << "the proxy is built although its reference could not be taken";
  EXPECT_EQ(0, errorCode);
  RaisedException raised;
  EXPECT_EQ(1006, echoCall(echo, kPass, 6, &raised));
  expectPeerUnreachable(raised, "never listened");
  echo.reset();

  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  const std::string unreachable = "could not connect to [" + poolKey(por) + "]";
  expectBridgeFailureLines(lines, 2026001002, unreachable);
  for (const char* operation : {"addReference", "releaseReference"}) {
    EXPECT_TRUE(contains(lines, std::string("*** RpcProxyPtr::") + operation +
                                    ", caught thrift bridge exception, errCode=2026001002, errText=" + unreachable))
        << operation;
  }
  // Every borrow tried to connect once (the reference, the call, the release).
  size_t attempts = 0;
  for (const std::string& line : lines) {
    attempts += line.rfind("T_Client: init failed, server addr [127.0.0.1:" + std::to_string(closed.port()) + "U], err[", 0) == 0;
  }
  EXPECT_EQ(3u, attempts);
  expectLivePeerUntouchedSince(mark);
}

// A peer restarted by its kernel publishes a new start stamp: a reference of the
// earlier run is refused, also one that names the new run's object at the new run's
// address and port, and the new run's own reference works on a new connection.
TEST_F(FailurePaths, RestartedPeerRefusesTheOldReference) {
  std::string oldReference;
  uint32_t kernelId = 0;
  ZOA::Component::ObjectRef oldEcho;
  {
    ServingHost first(echoArgs());
    ASSERT_TRUE(first.ready()) << first.output();
    kernelId = first.kernelId();
    oldReference = first.reference(0);
    oldEcho = bridge.proxy(kEchoInterface, oldReference);
    ASSERT_TRUE(oldEcho);
    RaisedException raised;
    EXPECT_EQ(1, echoCall(oldEcho, kPass, 1, &raised));
    EXPECT_FALSE(raised.raised) << raised;
    first.stop();
  }
  ServingHost restarted(echoArgs(), {}, kernelId);
  ASSERT_TRUE(restarted.ready()) << restarted.output();
  const thr::ZOA_POR current = porOf(restarted.reference(0));
  ASSERT_NE(porOf(oldReference).serverInfo.attributes.at("sst"), current.serverInfo.attributes.at("sst"));
  thr::ZOA_POR stale = current;
  stale.serverInfo.attributes["sst"] = porOf(oldReference).serverInfo.attributes.at("sst");

  const size_t mark = bridge.traceMark();
  RaisedException raised;
  EXPECT_EQ(1002, echoCall(oldEcho, kPass, 2, &raised));
  expectPeerUnreachable(raised, "the earlier run's reference");
  ZOA::Component::ObjectRef staleEcho = bridge.proxy(kEchoInterface, withPor(oldReference, stale));
  ASSERT_TRUE(staleEcho);
  EXPECT_EQ(1003, echoCall(staleEcho, kPass, 3, &raised));
  expectPeerUnreachable(raised, "the new object with the earlier stamp");
  expectBridgeFailureLines(bridge.traceLinesSince(mark), 2026002001,
                           "ThriftServerUtil::lookupProxy( proxy " + stubKey(stale) + " not found");

  const size_t beforeNewReference = bridge.traceMark();
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, restarted.reference(0));
  ASSERT_TRUE(echo);
  EXPECT_EQ(4, echoCall(echo, kPass, 4, &raised));
  EXPECT_FALSE(raised.raised) << raised;
  EXPECT_EQ(1u, countEqual(bridge.traceLinesSince(beforeNewReference), connectedLine(current)))
      << "a new pool for the new stamp";
  // The stale call reached the new run and was refused there; the earlier run's proxy
  // failed on its connection to the earlier run.
  ASSERT_TRUE(restarted.waitForReceived("invoke", 2)) << restarted.output();
  EXPECT_EQ(2u, restarted.received("invoke")) << restarted.output();
  expectLivePeerUntouchedSince(mark);
}

// The host's disable event is for the rest of the process's life, so it runs in a
// process of its own (the death test's child runs this test alone).
void disabledBridgeScenario() {
  std::string findings;
  {
    // This child ends with _Exit, past the bridge's destructor: the bridge's throwaway
    // identity goes with the scratch directory instead.
    ScratchDir scratch;
    zoatest::ScopedEnv temporaryFiles("TMPDIR", scratch.path().c_str());
    RemoteBridge& bridge = RemoteBridge::instance();
    ServingHost peer({"--types", echoTypesFile(scratch), "--export", kEchoExport});
    if (!bridge.failure().empty() || !peer.ready()) {
      std::fprintf(stderr, "set-up failed: %s\n%s", bridge.failure().c_str(), peer.output().c_str());
      std::_Exit(2);
    }
    ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer.reference(0));
    RaisedException raised;
    auto check = [&findings](bool ok, const std::string& what) {
      if (!ok) findings += what + "\n";
    };
    check(echo && echoCall(echo, kPass, 1, &raised) == 1 && !raised.raised, "the call before the event failed");
    check(bridge.kernelEvent(0, 0) == 0, "kernelEvent did not answer 0");
    const size_t mark = bridge.traceMark();
    check(echoCall(echo, kPass, 2, &raised) == 1002, "the out value was touched");
    check(raised.code == kBridgeErrorCode && raised.text == kPeerUnreachableText, "record: " + raised.text);
    echo.reset();
    const std::vector<std::string> lines = bridge.traceLinesSince(mark);
    for (const char* operation : {"invoke", "releaseReference"}) {
      check(contains(lines, std::string("*** RpcProxyPtr::") + operation +
                                ", caught thrift bridge exception, errCode=2026001001, errText=bridge is disabled"),
            std::string("no disabled line for ") + operation);
    }
    check(contains(lines, "invoke: bridge error=2026001001, bridge is disabled, myPID=" + myPid()),
          "no invoke message");
    peer.stop();
    check(peer.received("invoke") == 1, "a call reached the peer after the event:\n" + peer.output());
  }
  std::fputs(findings.c_str(), stderr);
  std::_Exit(findings.empty() ? 0 : 1);
}

TEST(DisabledBridge, EveryLaterCallEndsInTheRecordWithoutReachingThePeer) {
  ZOA_REQUIRE_NETNS();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(disabledBridgeScenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
