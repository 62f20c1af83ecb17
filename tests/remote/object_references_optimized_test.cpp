// Objects that cross processes with proxy optimisation on in the test process: a proxy
// passed on by its origin, handed back by a hub that passes it on by its origin too (the
// caller then talks to the owner directly) or by a stub of its own (the calls go through
// the hub's process), the test process's own object coming home as itself, and texts
// that come home asked for as another interface than their stub offers (a hub given
// its own text as a listener; this process's texts through every way in). Every
// scenario ends with every stub in every process gone and the accounts back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZOA/Component/LocalObject.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "remote/HubCalls.h"
#include "remote/ObjectReferenceTest.h"
#include "remote/ProcessAccounts.h"
#include "remote/RaisedException.h"
#include "remote/RawPeer.h"
#include "remote/RecordingListener.h"
#include "remote/ReferenceEchoInterface.h"
#include "remote/ReferenceText.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"
#include "support/ScratchDir.h"

namespace {

using namespace zoatest;
using ZOA::Component::ObjectRef;

using OptimizedObjectReferences = ObjectReferenceTest<true>;

// This process passes its proxy of C's calculator to B by C's own text (a reference held
// at C until B's proxy claims it), drops its proxy, and asks B for the calculator again.
TEST_F(OptimizedObjectReferences, HandedOnProxyReachesTheOwnerDirectlyOnlyWhenTheHubPassesItOnByItsOrigin) {
  struct Case {
    const char* what;
    bool hubOptimizes;
  };
  for (const Case& c : {Case{"the hub passes it on by its origin", true},
                        Case{"the hub passes it on through a stub of its own", false}}) {
    SCOPED_TRACE(c.what);
    ServingHost calculatorHost{{"--export", "calc"}};
    std::vector<std::string> hubArgs{"--export", "hub"};
    if (c.hubOptimizes) hubArgs.push_back("--proxy-optimization");
    ServingHost hubHost{hubArgs};
    ASSERT_NO_FATAL_FAILURE(expectReady(calculatorHost));
    ASSERT_NO_FATAL_FAILURE(expectReady(hubHost));
    const TestProcessAccounts accounts(bridge);
    {
      const ObjectRef hub = bridge.proxy("Demo.IHub", hubHost.reference(0));
      ObjectRef calculator = bridge.proxy("Demo.ICalculator", calculatorHost.reference(0));
      ASSERT_TRUE(hub);
      ASSERT_TRUE(calculator);
      RaisedException raised = passObject(hub, kKeep, calculator.get());
      ASSERT_FALSE(raised.raised) << raised;
      EXPECT_EQ(2, accounts.extraObjects()) << "passed on by its origin: no stub here";
      calculator.reset();
      EXPECT_EQ(1, accounts.extraObjects());

      const ObjectRef again = kept(hub, &raised);
      ASSERT_FALSE(raised.raised) << raised;
      ASSERT_TRUE(again);
      EXPECT_EQ(2, accounts.extraObjects()) << "a new proxy";
      EXPECT_EQ(42, add(again, 40, 2));
      raised = clear(hub);
      EXPECT_FALSE(raised.raised) << raised;
      EXPECT_EQ(43, add(again, 40, 3)) << "the proxy's own reference keeps the calculator";
    }
    expectNothingLeftHere(accounts);
    expectBalancedStop(hubHost, "the hub's host");
    expectBalancedStop(calculatorHost, "the calculator's host");
    EXPECT_EQ(2u, linesContaining(calculatorHost.output(), invokedLine("add"))) << calculatorHost.output();
    EXPECT_EQ(c.hubOptimizes ? 0u : 2u, linesContaining(hubHost.output(), invokedLine("add"))) << hubHost.output();
    // The calculator's stub: this process's proxy, the held reference B's proxy claimed,
    // and (by origin) the held reference this process's second proxy claimed.
    EXPECT_EQ(c.hubOptimizes ? 2u : 1u, calculatorHost.received("holdReference")) << calculatorHost.output();
    EXPECT_EQ(c.hubOptimizes ? 3u : 2u, calculatorHost.received("addReference")) << calculatorHost.output();
  }
}

// With optimisation on here and in B, the text that B hands back leads home: this
// process receives its own object, with one reference more while the returned value
// holds it, and its stub for B's reference goes once B's proxy is gone.
TEST_F(OptimizedObjectReferences, OwnObjectComesHomeAsItself) {
  const std::string types = referenceEchoTypesFile(scratch);
  ServingHost b{{"--types", types, "--export", kReferenceEchoExport, "--proxy-optimization"}};
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  const MarkedObject mine(100);
  const TestProcessAccounts accounts(bridge);
  {
    const ObjectRef echo = bridge.proxy(kReferenceEchoInterface, b.reference(0));
    ASSERT_TRUE(echo);
    ZOABinaryObject* in = mine.object();
    ZOABinaryObject* back = nullptr;
    void* args[] = {&in};
    ZOAExceptionRecord exception{};
    echo.invoke(kBack, args, &back, &exception);
    const RaisedException raised = RaisedException::take(exception);
    ASSERT_FALSE(raised.raised) << raised;
    ObjectRef returned = ObjectRef::adopt(back);
    EXPECT_EQ(mine.object(), returned.get()) << "the very object";
    // B's proxy gave its reference back, and the one held for the returned text was
    // given back here: the stub is gone, only the echo's proxy is left.
    EXPECT_TRUE(accounts.waitForExtraObjects(1)) << accounts.extraObjects();
    EXPECT_EQ(2, mine.references()) << "this handle's and the returned value's";
    EXPECT_EQ(101, pingOf(returned.get()));
    returned.reset();
    EXPECT_EQ(1, mine.references());
  }
  expectNothingLeftHere(accounts);
  expectBalancedStop(b, "the echo's host");
  EXPECT_EQ(1u, linesContaining(b.output(), invokedLine("back"))) << b.output();
  EXPECT_EQ(0u, linesContaining(b.output(), invokedLine("ping"))) << "the call stayed here\n" << b.output();
}

// This process passes its proxy of B's echo to that echo by its origin (a reference held
// at B). With optimisation on in B the text leads home there: B's echo receives itself and
// the held reference is given back; without it, B builds a proxy of its own object, which
// calls B's own server. Either way the object handed back reaches B's echo.
TEST_F(OptimizedObjectReferences, PeersOwnObjectComesHomeThereOnlyWithItsOptimisation) {
  struct Case {
    const char* what;
    bool peerOptimizes;
    size_t pingsAtThePeer;  // the ping through the returned proxy, as B's server saw it
  };
  const std::string types = referenceEchoTypesFile(scratch);
  for (const Case& c : {Case{"home at the peer", true, 1}, Case{"a proxy of its own at the peer", false, 2}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"--types", types, "--export", kReferenceEchoExport};
    if (c.peerOptimizes) args.push_back("--proxy-optimization");
    ServingHost b{args};
    ASSERT_NO_FATAL_FAILURE(expectReady(b));
    const TestProcessAccounts accounts(bridge);
    {
      const ObjectRef echo = bridge.proxy(kReferenceEchoInterface, b.reference(0));
      ASSERT_TRUE(echo);
      ZOABinaryObject* in = echo.get();
      ZOABinaryObject* back = nullptr;
      void* callArgs[] = {&in};
      ZOAExceptionRecord exception{};
      echo.invoke(kBack, callArgs, &back, &exception);
      const RaisedException raised = RaisedException::take(exception);
      ASSERT_FALSE(raised.raised) << raised;
      const ObjectRef returned = ObjectRef::adopt(back);
      ASSERT_TRUE(returned);
      EXPECT_NE(echo.get(), returned.get()) << "a proxy of its own for the text B handed back";
      EXPECT_EQ(2, accounts.extraObjects()) << "the echo's proxy and the returned one; no stub here";
      EXPECT_EQ(1, pingOf(returned.get())) << "the echo answers the number it took";
    }
    expectNothingLeftHere(accounts);
    expectBalancedStop(b, "the echo's host");
    EXPECT_EQ(1u, b.received("holdReference")) << b.output();
    EXPECT_EQ(c.pingsAtThePeer, linesContaining(b.output(), invokedLine("ping"))) << b.output();
  }
}

constexpr const char* kUnusableReference = "ThriftRpcBridge: Unable to construct a Thrift::ZOABinary object";

// Regression: a hub given its own text as its listener received itself, called notify,
// which ran as subscribe, and read a string length as an interface address (SIGSEGV;
// under UBSan a misaligned member access). The hub has no listener face, so the value is
// refused: subscribe raises the converter's failure and the hub goes on serving. The text
// passed on by this process's proxy carries a reference held at the hub, which goes back.
TEST_F(OptimizedObjectReferences, HubGivenItsOwnTextAsItsListenerRefusesItAndLivesOn) {
  struct Case {
    const char* what;
    bool byProxy;
  };
  for (const Case& c : {Case{"passed on by this process's proxy of the hub", true},
                        Case{"sent by a peer as the hub exported it", false}}) {
    SCOPED_TRACE(c.what);
    ServingHost hubHost{{"--export", "hub", "--proxy-optimization"}};
    ASSERT_NO_FATAL_FAILURE(expectReady(hubHost));
    const TestProcessAccounts accounts(bridge);
    {
      const ObjectRef hub = bridge.proxy("Demo.IHub", hubHost.reference(0));
      ASSERT_TRUE(hub);
      if (c.byProxy) {
        const RaisedException raised = passObject(hub, kSubscribe, hub.get());
        EXPECT_TRUE(raised.raised);
        EXPECT_EQ(kUnusableReference, raised.text) << raised;
      } else {
        const thr::ZOA_POR por = porOf(hubHost.reference(0));
        RawPeer peer(por);
        thr::OutArg out;
        peer.client->invoke(out, por, kSubscribe, lengthAndText(hubHost.reference(0)));
        EXPECT_EQ(1, out.error);
        EXPECT_NE(std::string::npos, out.outVals.find(kUnusableReference));
      }
      RecordingListener listener;
      RaisedException raised = passObject(hub, kSubscribe, listener.object());
      EXPECT_FALSE(raised.raised) << raised;
      EXPECT_EQ(1, publish(hub, "still serving", &raised)) << raised;
      EXPECT_EQ((std::vector<std::string>{"subscribed", "still serving"}), listener.heard());
      raised = clear(hub);
      EXPECT_FALSE(raised.raised) << raised;
    }
    expectNothingLeftHere(accounts);
    EXPECT_EQ(1u, hubHost.traced("*** ZOABinProxy::getProxy(), name=Demo.IListener, the reference text leads home "
                                 "to an object offered as Demo.IHub, which has no Demo.IListener interface"))
        << hubHost.output();
    expectBalancedStop(hubHost, "the hub's host");
  }
}

// This process's texts exported as Demo.IListener come home asked for as
// Demo.ICalculator, by each way a text comes in: getZOABinProxy, an Interface value read
// by this process's server (a peer's keep on a keeper of this process), and a reply value
// (the hub's kept, which hands the text back by its origin with a reference held here).
// An object with a calculator face yields that face; one without is refused as an
// unusable reference, and nothing stays behind.
TEST_F(OptimizedObjectReferences, HomeTextsAskedAsAnotherInterfaceYieldThatFaceOrAreRefused) {
  const ZOA::TypeCodeRef listenerType = ZOA::getCachedTypeCode_20_0("Demo.IListener", false);
  const ZOA::TypeCodeRef calculatorType = ZOA::getCachedTypeCode_20_0("Demo.ICalculator", false);
  const ObjectRef faced = ZOA::Component::LocalObjectBuilder("Faced:1.0")
                              .implement(listenerType)
                              .on("notify", [](ZOA::Component::CallFrame&) {})
                              .implement(calculatorType)
                              .on("add", [](ZOA::Component::CallFrame& f) {
                                f.ret<int32_t>() = f.in<int32_t>(0) + f.in<int32_t>(1) + 100;
                              })
                              .build();
  const RecordingListener listenerOnly;
  // Calls add through what keep receives: 142 from the faced object's calculator face,
  // -2 when nothing came.
  auto keptSum = std::make_shared<std::atomic<int32_t>>(0);
  const ObjectRef keeper = ZOA::Component::LocalObjectBuilder("Keeper:1.0")
                               .implement(ZOA::getCachedTypeCode_20_0("Demo.IHub", false))
                               .on("keep",
                                   [keptSum](ZOA::Component::CallFrame& f) {
                                     ZOABinaryObject* calculator = f.in<ZOABinaryObject*>(0);
                                     keptSum->store(calculator != nullptr ? add(ObjectRef::retain(calculator), 40, 2)
                                                                          : -2);
                                   })
                               .build();
  ServingHost hubHost{{"--export", "hub", "--proxy-optimization"}};
  ASSERT_NO_FATAL_FAILURE(expectReady(hubHost));
  const TestProcessAccounts accounts(bridge);
  const std::string keeperText = bridge.referenceText("Demo.IHub", keeper.get());
  ASSERT_FALSE(keeperText.empty());
  const thr::ZOA_POR keeperPor = porOf(keeperText);
  RawPeer keeperPeer(keeperPor);
  keeperPeer.client->addReference(keeperPor);  // keeps the keeper's stub for the cases
  ObjectRef hub = bridge.proxy("Demo.IHub", hubHost.reference(0));  // and the hub's there
  ASSERT_TRUE(hub);

  struct Case {
    const char* what;
    ZOABinaryObject* object;  // exported as its Demo.IListener face
    ZOABinaryObject* face;    // its Demo.ICalculator face, or null
  } cases[] = {
      {"an object with a calculator face", faced.get(),
       ZOA::Component::LocalObject::fromObject(faced.get())->face("Demo.ICalculator")},
      {"an object without one", listenerOnly.object(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = bridge.referenceText("Demo.IListener", c.object);
    ASSERT_FALSE(text.empty());
    // A peer hands the hub this process's text as a calculator: the hub's proxy of it keeps
    // the text's stub here alive through the cases below.
    {
      const thr::ZOA_POR hubPor = porOf(hubHost.reference(0));
      RawPeer hubPeer(hubPor);
      thr::OutArg out;
      hubPeer.client->invoke(out, hubPor, kKeep, lengthAndText(text));
      ASSERT_EQ(0, out.error);
    }
    {
      SCOPED_TRACE("getZOABinProxy");
      int32_t code = 0;
      const ObjectRef home = bridge.proxy("Demo.ICalculator", text, &code);
      EXPECT_EQ(c.face != nullptr ? -1 : 1003, code);
      EXPECT_EQ(c.face, home.get());
      if (home) {
        EXPECT_EQ(142, add(home, 40, 2));
      }
    }
    {
      SCOPED_TRACE("an Interface value read by this process's server");
      keptSum->store(0);
      thr::OutArg out;
      keeperPeer.client->invoke(out, keeperPor, kKeep, lengthAndText(text));
      EXPECT_EQ(c.face != nullptr ? 0 : 1, out.error);
      if (c.face != nullptr) {
        EXPECT_EQ(142, keptSum->load());
      } else {
        EXPECT_EQ(0, keptSum->load()) << "keep was not called";
        EXPECT_NE(std::string::npos, out.outVals.find(kUnusableReference));
      }
    }
    {
      SCOPED_TRACE("a reply value");
      RaisedException raised;
      const ObjectRef back = kept(hub, &raised);
      EXPECT_EQ(c.face != nullptr, !raised.raised) << raised;
      EXPECT_EQ(c.face, back.get());
      if (c.face == nullptr) {
        EXPECT_EQ(kUnusableReference, raised.text) << raised;
      }
    }
    const RaisedException raised = clear(hub);
    EXPECT_FALSE(raised.raised) << raised;
  }
  keeperPeer.client->releaseReference(keeperPor);
  hub.reset();
  expectNothingLeftHere(accounts);
  EXPECT_EQ(1, ZOA::Component::LocalObject::fromObject(faced.get())->referenceCount());
  EXPECT_EQ(1, listenerOnly.references());
  expectBalancedStop(hubHost, "the hub's host");
}

}  // namespace
