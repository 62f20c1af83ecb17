// Reclaiming what dead peers held (TbReclaimDeadPeers and TbUniqueKernelIds in the test
// process and, inherited, in its zoahost children; proxy optimisation on here): a killed
// holder's stubs go with kernel event 3 for its kernel, the stub made for a text that
// never reached it too, while a live holder's stubs stay; a restarted peer's first calls
// reclaim what its earlier run held; two live peers of one kernel id keep their
// references where kernel ids are not declared unique (and lose them where they wrongly
// are); a caller's release beyond what it holds is refused; a raw peer that sends only
// the usual attributes is served as it always was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "remote/HubCalls.h"
#include "remote/ObjectReferenceTest.h"
#include "remote/ProcessAccounts.h"
#include "remote/RaisedException.h"
#include "remote/RecordingListener.h"
#include "remote/ReferenceCallScript.h"
#include "remote/ReferenceText.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"

namespace {

using namespace zoatest;
using ZOA::Component::ObjectRef;

const char kPeerUnreachableText[] =
    "ThriftBridge: Caught unknown exception when processing invoke, server might have died";

// The run that a reference text's owner is, as reclaim lines name it.
std::string runOf(const std::string& reference) {
  const thr::ZOA_POR por = porOf(reference);
  return "kernel " + por.serverInfo.attributes.at("kid") + " at " + por.serverInfo.ep.addr + " (sst " +
         por.serverInfo.attributes.at("sst") + ")";
}

std::string sstOf(const std::string& reference) { return porOf(reference).serverInfo.attributes.at("sst"); }

class DeadPeers : public ObjectReferenceTest<true> {
 protected:
  void SetUp() override {
    ObjectReferenceTest<true>::SetUp();
    ASSERT_TRUE(kTestProcessReclaimsDeadPeers) << "built into the wrong test program";
    m_mark = bridge.traceMark();
  }

  // The test process's lines since the test began that contain `text`.
  std::vector<std::string> linesWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& line : bridge.traceLinesSince(m_mark)) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // This process's run, read from a text it exports.
  std::string ownReference() {
    RecordingListener probe;
    return bridge.referenceText("Demo.IListener", probe.object());
  }

  size_t m_mark = 0;
};

// B holds the test process's listener and C's calculator (passed on with a reference held
// at C), D holds the listener too; B is killed. A call to the dead hub still exports its
// argument: that text never arrives. Kernel event 3 for another kernel changes nothing;
// for B's kernel it ends the listener's stub B held and the stub of the lost text; D's
// stays, and D still calls the listener.
TEST_F(DeadPeers, AKilledHoldersStubsGoWithKernelEvent3AndALiveHoldersStay) {
  ServingHost c{{"--export", "calc"}};
  ServingHost b{{"--export", "hub"}};
  ServingHost d{{"--export", "hub"}};
  ASSERT_NO_FATAL_FAILURE(expectReady(c));
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  ASSERT_NO_FATAL_FAILURE(expectReady(d));
  RecordingListener listener;
  const TestProcessAccounts accounts(bridge);
  ObjectRef liveHub = bridge.proxy("Demo.IHub", d.reference(0));
  ASSERT_TRUE(liveHub);
  ASSERT_FALSE(passObject(liveHub, kSubscribe, listener.object()).raised);
  {
    ObjectRef hub = bridge.proxy("Demo.IHub", b.reference(0));
    ObjectRef calculator = bridge.proxy("Demo.ICalculator", c.reference(0));
    ASSERT_TRUE(hub);
    ASSERT_TRUE(calculator);
    RaisedException raised = passObject(hub, kSubscribe, listener.object());
    ASSERT_FALSE(raised.raised) << raised;
    raised = passObject(hub, kKeep, calculator.get());
    ASSERT_FALSE(raised.raised) << raised;
    calculator.reset();  // B holds C's calculator at C itself
    EXPECT_EQ(4, accounts.extraObjects()) << "two hub proxies and the listener's stub for each hub";
    b.process().kill();
    raised = passObject(hub, kSubscribe, listener.object());
    EXPECT_EQ(kPeerUnreachableText, raised.text);
    hub.reset();  // its release cannot reach B; the proxy goes all the same
  }
  EXPECT_EQ(4, accounts.extraObjects()) << "D's proxy and stub, the stub B held, the stub of the lost text";
  EXPECT_EQ(4, listener.references());

  bridge.kernelEvent(3, 0x7777);
  EXPECT_TRUE(linesWith(" is gone (").empty());
  EXPECT_EQ(4, accounts.extraObjects());

  bridge.kernelEvent(3, static_cast<int32_t>(b.kernelId()));
  EXPECT_EQ(linesWith(" is gone ("),
            std::vector<std::string>{"*** ThriftServerUtil: " + runOf(b.reference(0)) +
                                     " is gone (kernel event 3): released 1 reference on 2 stubs, 2 of them ended, "
                                     "and 1 reference text it never claimed"});
  EXPECT_EQ(2, accounts.extraObjects()) << "D's proxy and the stub D holds";
  EXPECT_EQ(2, listener.references());
  RaisedException raised;
  EXPECT_EQ(1, publish(liveHub, "after", &raised)) << raised;
  EXPECT_EQ((std::vector<std::string>{"subscribed", "subscribed", "after"}), listener.heard());

  // A second event for the same kernel finds nothing more.
  bridge.kernelEvent(3, static_cast<int32_t>(b.kernelId()));
  EXPECT_EQ(1u, linesWith(" is gone (").size());
  ASSERT_FALSE(clear(liveHub).raised);
  liveHub.reset();
  expectNothingLeftHere(accounts);
  EXPECT_EQ(1, listener.references());
}

// B holds the listener and is killed; its kernel starts again (the same kernel id, a new
// start stamp) and is handed another listener: its first claim reclaims what the earlier
// run held, and the new run keeps what it took.
TEST_F(DeadPeers, ARestartedPeersFirstCallsReclaimWhatItsEarlierRunHeld) {
  ServingHost b{{"--export", "hub"}};
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  RecordingListener first;
  RecordingListener second;
  const TestProcessAccounts accounts(bridge);
  {
    ObjectRef hub = bridge.proxy("Demo.IHub", b.reference(0));
    ASSERT_TRUE(hub);
    ASSERT_FALSE(passObject(hub, kSubscribe, first.object()).raised);
    b.process().kill();
  }
  EXPECT_EQ(1, accounts.extraObjects()) << "the stub the killed run held";
  EXPECT_EQ(2, first.references());

  ServingHost restarted{{"--export", "hub"}, {}, b.kernelId()};
  ASSERT_NO_FATAL_FAILURE(expectReady(restarted));
  ObjectRef hub = bridge.proxy("Demo.IHub", restarted.reference(0));
  ASSERT_TRUE(hub);
  ASSERT_FALSE(passObject(hub, kSubscribe, second.object()).raised);
  EXPECT_EQ(linesWith(" is gone ("),
            std::vector<std::string>{"*** ThriftServerUtil: " + runOf(b.reference(0)) +
                                     " is gone (a run of its kernel with sst " + sstOf(restarted.reference(0)) +
                                     " called): released 1 reference on 1 stub, 1 of them ended"});
  EXPECT_EQ(1, first.references());
  EXPECT_EQ(2, second.references());
  RaisedException raised;
  EXPECT_EQ(1, publish(hub, "again", &raised)) << raised;
  EXPECT_EQ((std::vector<std::string>{"subscribed", "again"}), second.heard());
  ASSERT_FALSE(clear(hub).raised);
  hub.reset();
  expectNothingLeftHere(accounts);
}

// The test process (kernel 1) and a hub of kernel 1 too both hold X's calculator: two live
// processes with one kernel id on one host. Where X does not take kernel ids for unique,
// each keeps its reference through calls of both, and each gives it back. Where X wrongly
// does, each one's calls reclaim what the other held (the hold for the hub's text goes at
// the test process's next call, the test process's reference at the hub's claim), and the
// test process's release is then refused: the risk of declaring kernel ids unique that
// are not.
TEST_F(DeadPeers, TwoLivePeersOfOneKernelIdKeepTheirReferencesUnlessIdsAreDeclaredUnique) {
  const std::string self = ownReference();
  ASSERT_FALSE(self.empty());
  for (const bool unique : {false, true}) {
    SCOPED_TRACE(unique ? "TbUniqueKernelIds=1 at the owner" : "TbUniqueKernelIds=0 at the owner");
    const size_t mark = bridge.traceMark();
    ServingHost x{{"--export", "calc"}, {std::string("TbUniqueKernelIds=") + (unique ? "1" : "0")}};
    ServingHost hubHost{{"--export", "hub"}, {}, kTestProcessKernelId};
    ASSERT_NO_FATAL_FAILURE(expectReady(x));
    ASSERT_NO_FATAL_FAILURE(expectReady(hubHost));
    ObjectRef calculator = bridge.proxy("Demo.ICalculator", x.reference(0));
    ObjectRef hub = bridge.proxy("Demo.IHub", hubHost.reference(0));
    ASSERT_TRUE(calculator);
    ASSERT_TRUE(hub);
    // Passed on as X's own text, with a reference held at X for the hub's claim.
    ASSERT_FALSE(passObject(hub, kKeep, calculator.get()).raised);
    ASSERT_TRUE(hubHost.waitForReceived("invoke", 1));
    if (!unique) {
      for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(i + 1, add(calculator, i, 1));
        RaisedException raised;
        const ObjectRef kept = zoatest::kept(hub, &raised);
        ASSERT_FALSE(raised.raised) << raised;
        EXPECT_EQ(i + 2, add(kept, i, 2)) << "the hub's call of its calculator";
      }
      calculator.reset();
      ASSERT_FALSE(clear(hub).raised);
      ASSERT_TRUE(x.waitForReceived("releaseReference", 2)) << x.output();
      EXPECT_EQ(0u, x.traced("*** ThriftServerUtil: ")) << x.output();
      bool refused = false;
      for (const std::string& line : bridge.traceLinesSince(mark)) refused = refused || line.find("2026002005") != std::string::npos;
      EXPECT_FALSE(refused);
    } else {
      // The first of the lines (they are limited to one a second); which run it names
      // depends on which request came first.
      const std::string reclaimed = "pid[" + std::to_string(x.process().pid()) +
                                    "] *** ThriftServerUtil: kernel 0x00000001 at " + porOf(self).serverInfo.ep.addr +
                                    " (sst ";
      ASSERT_TRUE(x.process().waitForLines(reclaimed, 1)) << x.output();
      calculator.reset();
      const thr::ZOA_POR por = porOf(x.reference(0));
      const std::string refusal = "*** RpcProxyPtr::releaseReference, caught thrift bridge exception, "
                                  "errCode=2026002005, errText=ThriftServerUtil::releaseReference( proxy " +
                                  stubKey(por) + ": " + runOf(self) + " holds no reference on it, refused";
      bool refused = false;
      for (const std::string& line : bridge.traceLinesSince(mark)) refused = refused || line == refusal;
      EXPECT_TRUE(refused) << "expected: " << refusal;
      clear(hub);
    }
    hub.reset();
  }
}

// Two raw peers of the test process's listener: with the usual attributes alone they are
// served as they always were, the surplus release ending the object that the other still
// holds; naming themselves, the surplus release is refused and the other's reference
// stands.
TEST_F(DeadPeers, ARawPeerIsServedAsBeforeAndASurplusReleaseOfOneThatSaysWhoItIsRefused) {
  const struct {
    const char* why;
    bool named;
    std::vector<std::string> answers;
  } rows[] = {
      {"peers that send the usual attributes", false, answersAsBefore()},
      {"peers that say who they are", true, answersOfAReclaimingServer()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    RecordingListener listener;
    const std::string text = bridge.referenceText("Demo.IListener", listener.object());
    const thr::ZOA_POR por = porOf(text);
    const size_t mark = bridge.traceMark();
    EXPECT_EQ(runReferenceCallScript(por, "Demo.IListener", row.named ? &firstRawRun() : nullptr,
                                     row.named ? &secondRawRun() : nullptr),
              row.answers);
    EXPECT_EQ(1, listener.references()) << "the object's stub ended";
    size_t refusals = 0;
    for (const std::string& line : bridge.traceLinesSince(mark)) {
      refusals += line == "*** ThriftServerUtil::releaseReference( proxy " + stubKey(por) +
                              ": kernel 0x00000772 at 127.0.0.1 (sst 000000000772) holds no reference on it, refused"
                      ? 1
                      : 0;
    }
    EXPECT_EQ(row.named ? 1u : 0u, refusals);
  }
}

}  // namespace
