// Objects that cross processes with proxy optimisation on in the test process: a proxy
// passed on by its origin, handed back by a hub that passes it on by its origin too (the
// caller then talks to the owner directly) or by a stub of its own (the calls go through
// the hub's process), and the test process's own object coming home as itself. Every
// scenario ends with every stub in every process gone and the accounts back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "ZOA/ZOABinary.h"
#include "remote/HubCalls.h"
#include "remote/ObjectReferenceTest.h"
#include "remote/ProcessAccounts.h"
#include "remote/RaisedException.h"
#include "remote/ReferenceEchoInterface.h"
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

}  // namespace
