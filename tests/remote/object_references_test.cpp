// Objects that cross processes, with proxy optimisation off everywhere: a listener of the
// test process called back by a zoahost's hub during and after the call that passed it
// (also nested, and from several threads at once), the test process's own object coming
// back from another process as a proxy through that process, interfaces inside arrays,
// sequences, structures and Anys and as inout and out values, a malformed reference text
// inside a call, and a holder of references that dies. Every scenario but the last ends
// with every stub in every process gone and the accounts back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"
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
using ZOA::Values::OwnedValue;

// The kind member of a remote object proxy of this bridge.
constexpr int32_t kThriftProxyKind = 2;

using ObjectReferences = ObjectReferenceTest<false>;

TEST_F(ObjectReferences, ListenerIsCalledBackDuringAndAfterSubscribeAndItsStubGoesWithClear) {
  ServingHost b{{"--export", "hub"}};
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  RecordingListener listener;
  const TestProcessAccounts accounts(bridge);
  {
    const ObjectRef hub = bridge.proxy("Demo.IHub", b.reference(0));
    ASSERT_TRUE(hub);
    RaisedException raised = passObject(hub, kSubscribe, listener.object());
    ASSERT_FALSE(raised.raised) << raised;
    EXPECT_EQ(std::vector<std::string>{"subscribed"}, listener.heard()) << "called back during subscribe";
    // The hub keeps its proxy of the listener, and this process's stub for that proxy
    // holds the listener.
    EXPECT_EQ(2, listener.references());
    EXPECT_EQ(2, accounts.extraObjects()) << "the hub's proxy and the listener's stub";

    EXPECT_EQ(1, publish(hub, "news", &raised));
    EXPECT_FALSE(raised.raised) << raised;
    EXPECT_EQ((std::vector<std::string>{"subscribed", "news"}), listener.heard());

    raised = clear(hub);
    EXPECT_FALSE(raised.raised) << raised;
    // The hub's proxy gave its reference back while clear ran: the stub is gone.
    EXPECT_TRUE(accounts.waitForExtraObjects(1)) << accounts.extraObjects();
    EXPECT_EQ(1, listener.references());
    EXPECT_EQ(0, publish(hub, "unheard", &raised));
    EXPECT_FALSE(raised.raised) << raised;
  }
  EXPECT_EQ((std::vector<std::string>{"subscribed", "news"}), listener.heard());
  expectNothingLeftHere(accounts);
  expectBalancedStop(b, "the hub's host");
  EXPECT_EQ(1u, b.received("addReference")) << b.output();
  EXPECT_EQ(1u, b.received("releaseReference")) << b.output();
  for (const char* method : {"subscribe", "publish", "clear"}) {
    EXPECT_EQ(std::string(method) == "publish" ? 2u : 1u, linesContaining(b.output(), invokedLine(method)))
        << method;
  }
}

// A listener that, called back by the hub, calls the hub again: the calls nest across the
// two processes (here, B, here, B, here) on connection threads of both servers.
TEST_F(ObjectReferences, ListenerCallingTheHubDuringItsCallBackNestsAcrossTheProcesses) {
  ServingHost b{{"--export", "hub"}};
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  const TestProcessAccounts accounts(bridge);
  ObjectRef hub = bridge.proxy("Demo.IHub", b.reference(0));
  ASSERT_TRUE(hub);
  int32_t innerDelivered = -1;
  RecordingListener plain;
  RecordingListener forwarding([&](const std::string& text) {
    if (text != "news") return;
    RaisedException raised;
    innerDelivered = publish(hub, "re: news", &raised);
    EXPECT_FALSE(raised.raised) << raised;
  });
  for (const RecordingListener* listener : {&plain, &forwarding}) {
    const RaisedException raised = passObject(hub, kSubscribe, listener->object());
    ASSERT_FALSE(raised.raised) << raised;
  }
  RaisedException raised;
  EXPECT_EQ(2, publish(hub, "news", &raised));
  EXPECT_FALSE(raised.raised) << raised;
  EXPECT_EQ(2, innerDelivered);
  EXPECT_EQ((std::vector<std::string>{"subscribed", "news", "re: news"}), plain.heard());
  EXPECT_EQ((std::vector<std::string>{"subscribed", "news", "re: news"}), forwarding.heard());
  raised = clear(hub);
  EXPECT_FALSE(raised.raised) << raised;
  hub.reset();
  expectNothingLeftHere(accounts);
  EXPECT_EQ(1, plain.references());
  EXPECT_EQ(1, forwarding.references());
  expectBalancedStop(b, "the hub's host");
}

// Several threads pass objects to the same hub at once: each export makes a stub of its
// own, each call back reaches its own listener, and everything goes with clear.
TEST_F(ObjectReferences, ConcurrentSubscribersEachHearTheirCallBackAndAllGoWithClear) {
  ServingHost b{{"--export", "hub"}};
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  constexpr int kThreads = 6;
  constexpr int kRounds = 5;
  std::vector<std::unique_ptr<RecordingListener>> listeners;
  for (int i = 0; i < kThreads * kRounds; ++i) listeners.push_back(std::make_unique<RecordingListener>());
  const TestProcessAccounts accounts(bridge);
  {
    const ObjectRef hub = bridge.proxy("Demo.IHub", b.reference(0));
    ASSERT_TRUE(hub);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          if (passObject(hub, kSubscribe, listeners[static_cast<size_t>(t * kRounds + r)]->object()).raised) ++failures;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
    RaisedException raised;
    EXPECT_EQ(kThreads * kRounds, publish(hub, "all", &raised));
    for (const auto& listener : listeners) {
      EXPECT_EQ((std::vector<std::string>{"subscribed", "all"}), listener->heard());
    }
    EXPECT_EQ(1 + kThreads * kRounds, accounts.extraObjects());
    EXPECT_FALSE(clear(hub).raised);
  }
  expectNothingLeftHere(accounts);
  for (const auto& listener : listeners) EXPECT_EQ(1, listener->references());
  expectBalancedStop(b, "the hub's host");
}

// Without optimisation a text never leads home: the object that B hands back is B's
// stub of B's proxy of this process's stub, and a call through it comes back here
// through B's server and this process's own.
TEST_F(ObjectReferences, OwnObjectComesBackAsAProxyThatCallsThroughThePeer) {
  const std::string types = referenceEchoTypesFile(scratch);
  ServingHost b{{"--types", types, "--export", kReferenceEchoExport}};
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
    const ObjectRef returned = ObjectRef::adopt(back);
    ASSERT_TRUE(returned);
    EXPECT_NE(mine.object(), returned.get());
    EXPECT_EQ(kThriftProxyKind, returned.get()->bridgeKind);
    EXPECT_EQ(3, accounts.extraObjects()) << "the echo's proxy, the stub for mine and the returned proxy";
    EXPECT_EQ(2, mine.references()) << "this process's stub holds it for B's proxy";
    EXPECT_EQ(101, pingOf(returned.get()));
  }
  expectNothingLeftHere(accounts);
  EXPECT_EQ(1, mine.references());
  expectBalancedStop(b, "the echo's host");
  EXPECT_EQ(1u, linesContaining(b.output(), invokedLine("back"))) << b.output();
  EXPECT_EQ(1u, linesContaining(b.output(), invokedLine("ping"))) << "the call passed B's server\n" << b.output();
}

// Interfaces inside values, and a null interface, through B's echo and back: each
// interface sent makes a stub here, each one received a proxy, each reaches the object
// sent in its place, and all of them go with the values.
TEST_F(ObjectReferences, InterfacesInsideValuesTravelThereAndBackAndGoWithTheValues) {
  const std::string types = referenceEchoTypesFile(scratch);
  ServingHost b{{"--types", types, "--export", kReferenceEchoExport}};
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  const MarkedObject one(10), two(20);
  ZOA::ZOATypeCode_20_0* echoType = cachedType(kReferenceEchoInterface);
  ZOA::ZOATypeCode_20_0* holderType = cachedType("RemoteTest.ReferenceHolder");
  using Slots = std::vector<ZOABinaryObject*>;
  struct Case {
    const char* what;
    int32_t method;
    ZOA::ZOATypeCode_20_0* type;
    std::function<void(void*)> fill;
    std::function<Slots(void*)> interfacesOf;  // in order; null slots included
    std::vector<int32_t> pings;                // what each slot answers, 0 for a null slot
  };
  const Case cases[] = {
      {"an interface", kBack, echoType, [&](void* v) { *static_cast<ZOABinaryObject**>(v) = one.hold(); },
       [](void* v) { return Slots{*static_cast<ZOABinaryObject**>(v)}; }, {11}},
      {"a null interface", kBack, echoType, [](void*) {},
       [](void* v) { return Slots{*static_cast<ZOABinaryObject**>(v)}; }, {0}},
      {"an array", kPair, cachedType("RemoteTest.ReferencePair"),
       [&](void* v) {
         static_cast<ZOABinaryObject**>(v)[0] = two.hold();
         static_cast<ZOABinaryObject**>(v)[1] = one.hold();
       },
       [](void* v) { return Slots{static_cast<ZOABinaryObject**>(v)[0], static_cast<ZOABinaryObject**>(v)[1]}; },
       {21, 11}},
      {"a sequence", kList, cachedType("RemoteTest.References"),
       [&](void* v) {
         auto& s = *static_cast<ZOASequence*>(v);
         ZOA::Values::allocSequence(s, echoType, 3);
         ZOA::Values::element<ZOABinaryObject*>(s, echoType, 0) = one.hold();
         ZOA::Values::element<ZOABinaryObject*>(s, echoType, 2) = two.hold();  // element 1 stays null
       },
       [&](void* v) {
         auto& s = *static_cast<ZOASequence*>(v);
         Slots slots;
         for (int32_t i = 0; i < s.count; ++i) slots.push_back(ZOA::Values::element<ZOABinaryObject*>(s, echoType, i));
         return slots;
       },
       {11, 0, 21}},
      {"a structure", kHolder, holderType,
       [&](void* v) {
         ZOA::Values::setString(ZOA::Values::member<ZOAString>(v, holderType, "label"), "held");
         ZOA::Values::member<ZOABinaryObject*>(v, holderType, "object") = two.hold();
       },
       [&](void* v) {
         EXPECT_EQ("held", ZOA::Values::getString(ZOA::Values::member<ZOAString>(v, holderType, "label")));
         return Slots{ZOA::Values::member<ZOABinaryObject*>(v, holderType, "object")};
       },
       {21}},
      {"an Any", kAny, cachedType("ZOA.Any"),
       [&](void* v) {
         *static_cast<ZOABinaryObject**>(ZOA::Values::setAny(*static_cast<ZOAAny*>(v), echoType)) = one.hold();
       },
       [&](void* v) {
         auto& a = *static_cast<ZOAAny*>(v);
         EXPECT_EQ(echoType, a.typeCode);
         return a.typeCode == echoType ? Slots{ZOA::Values::anyContent<ZOABinaryObject*>(a)} : Slots{};
       },
       {11}},
  };
  ObjectRef echo = bridge.proxy(kReferenceEchoInterface, b.reference(0));
  ASSERT_TRUE(echo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestProcessAccounts accounts(bridge);
    {
      const OwnedValue in(c.type), out(c.type);
      c.fill(in.get());
      int32_t sent = 0;
      for (int32_t p : c.pings) sent += p != 0 ? 1 : 0;
      void* args[] = {in.get()};
      ZOAExceptionRecord exception{};
      echo.invoke(c.method, args, out.get(), &exception);
      const RaisedException raised = RaisedException::take(exception);
      ASSERT_FALSE(raised.raised) << raised;
      EXPECT_EQ(2 * sent, accounts.extraObjects()) << "a stub here for each interface sent, a proxy for each received";
      const Slots slots = c.interfacesOf(out.get());
      ASSERT_EQ(c.pings.size(), slots.size());
      for (size_t i = 0; i < slots.size(); ++i) {
        if (c.pings[i] == 0) {
          EXPECT_EQ(nullptr, slots[i]) << "slot " << i;
        } else {
          ASSERT_NE(nullptr, slots[i]) << "slot " << i;
          EXPECT_EQ(kThriftProxyKind, slots[i]->bridgeKind) << "slot " << i;
          EXPECT_EQ(c.pings[i], pingOf(slots[i])) << "slot " << i;
        }
      }
    }
    expectNothingLeftHere(accounts);
    EXPECT_EQ(1, one.references());
    EXPECT_EQ(1, two.references());
  }
  echo.reset();
  expectBalancedStop(b, "the echo's host");
}

// An inout interface comes back as a new value in the same slot, the old one given back
// first; an out interface arrives in the caller's slot or, without one, in a block of
// its own. Both reach the object sent, and nothing is left once the values go.
TEST_F(ObjectReferences, InoutAndOutInterfacesReachTheObjectSentAndGoWithTheirValues) {
  const std::string types = referenceEchoTypesFile(scratch);
  ServingHost b{{"--types", types, "--export", kReferenceEchoExport}};
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  const MarkedObject one(10);
  ZOA::ZOATypeCode_20_0* echoType = cachedType(kReferenceEchoInterface);
  const TestProcessAccounts accounts(bridge);
  {
    ObjectRef echo = bridge.proxy(kReferenceEchoInterface, b.reference(0));
    ASSERT_TRUE(echo);
    {
      const OwnedValue slot(echoType);
      *static_cast<ZOABinaryObject**>(slot.get()) = one.hold();
      void* args[] = {slot.get()};
      ZOAExceptionRecord exception{};
      echo.invoke(kTurn, args, nullptr, &exception);
      const RaisedException raised = RaisedException::take(exception);
      ASSERT_FALSE(raised.raised) << raised;
      ZOABinaryObject* turned = *static_cast<ZOABinaryObject**>(slot.get());
      ASSERT_NE(nullptr, turned);
      EXPECT_NE(one.object(), turned);
      EXPECT_EQ(11, pingOf(turned));
      EXPECT_EQ(2, one.references()) << "the old value's reference went, the stub's stays";
    }
    EXPECT_TRUE(accounts.waitForExtraObjects(1)) << accounts.extraObjects();
    EXPECT_EQ(1, one.references());
    for (const bool withSlot : {true, false}) {
      SCOPED_TRACE(withSlot ? "into the caller's slot" : "into a block of its own");
      ZOABinaryObject* in = one.object();
      OwnedValue slot;
      if (withSlot) slot = OwnedValue(echoType);
      void* args[] = {&in, slot.get()};
      ZOAExceptionRecord exception{};
      echo.invoke(kHand, args, nullptr, &exception);
      const RaisedException raised = RaisedException::take(exception);
      ASSERT_FALSE(raised.raised) << raised;
      ASSERT_NE(nullptr, args[1]);
      EXPECT_EQ(11, pingOf(*static_cast<ZOABinaryObject**>(args[1])));
      if (!withSlot) {
        // A block the proxy placed comes from the general heap.
        ZOA_DestroyBinary(echoType, args[1]);
        std::free(args[1]);
      }
    }
  }
  expectNothingLeftHere(accounts);
  EXPECT_EQ(1, one.references());
  expectBalancedStop(b, "the echo's host");
}

// An Any holding an interface that only this process knew: B learns the type from the
// Any, builds its proxy, and hands the value back.
TEST_F(ObjectReferences, AnyHoldingAnInterfaceThePeerDidNotKnowTravelsThereAndBack) {
  const std::string types = referenceEchoTypesFile(scratch);
  ServingHost b{{"--types", types, "--export", kReferenceEchoExport}};
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(R"(<types>
  <interface name="RemoteTest.IKnownHereOnly">
    <method name="ping" returns="Int32"><param name="number" type="Int32"/></method>
  </interface>
</types>)", true, nullptr);
  ZOA::ZOATypeCode_20_0* onlyHere = cachedType("RemoteTest.IKnownHereOnly");
  ObjectRef object = ZOA::Component::LocalObjectBuilder("OnlyHere:1.0")
                         .implement(ZOA::getCachedTypeCode_20_0("RemoteTest.IKnownHereOnly", false))
                         .on("ping", [](ZOA::Component::CallFrame& f) { f.ret<int32_t>() = f.in<int32_t>(0) + 50; })
                         .build();
  const TestProcessAccounts accounts(bridge);
  {
    ObjectRef echo = bridge.proxy(kReferenceEchoInterface, b.reference(0));
    ASSERT_TRUE(echo);
    const OwnedValue in(cachedType("ZOA.Any")), out(cachedType("ZOA.Any"));
    object.get()->addReference(object.get());
    *static_cast<ZOABinaryObject**>(ZOA::Values::setAny(*static_cast<ZOAAny*>(in.get()), onlyHere)) = object.get();
    void* args[] = {in.get()};
    ZOAExceptionRecord exception{};
    echo.invoke(kAny, args, out.get(), &exception);
    const RaisedException raised = RaisedException::take(exception);
    ASSERT_FALSE(raised.raised) << raised;
    auto& a = *static_cast<ZOAAny*>(out.get());
    ASSERT_EQ(onlyHere, a.typeCode);
    EXPECT_EQ(51, pingOf(ZOA::Values::anyContent<ZOABinaryObject*>(a), 0)) << "its ping is method 0";
  }
  expectNothingLeftHere(accounts);
  expectBalancedStop(b, "the echo's host");
}

// The bytes of hex pairs ("0c 00 00 00" -> four bytes).
std::string bytes(const char* hexText) {
  std::string out;
  int high = -1;
  for (const char* p = hexText; *p != '\0'; ++p) {
    const int v = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out += static_cast<char>(high * 16 + v);
      high = -1;
    }
  }
  return out;
}

std::string hex(const std::string& data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : data) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A reference text that is not one, inside a call: the value cannot be read, the reply
// carries the system exception, not a bridge failure, and what was read before it (a
// proxy of the echo itself, for a pair whose second text is malformed) goes again.
TEST_F(ObjectReferences, MalformedReferenceTextInACallEndsInTheReplysSystemException) {
  const std::string types = referenceEchoTypesFile(scratch);
  ServingHost b{{"--types", types, "--export", kReferenceEchoExport}};
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  const thr::ZOA_POR por = porOf(b.reference(0));
  // The class as type codes travel (name, then its definition), the text, no nested
  // exception, and the class data: code 2026000000.
  const std::string definition =
      "<types><exception name=\"ZOA.ZOASystemException\" base=\"ZOA.ZOAException\">"
      "<member name=\"code\" type=\"ZOA.Int32\"/></exception></types>";
  ASSERT_EQ(0x82u, definition.size());
  const std::string expected = bytes("16 00 00 00") + "ZOA.ZOASystemException" + bytes("82 00 00 00") +
                               definition + bytes("3f 00 00 00") +
                               "ThriftRpcBridge: Unable to construct a Thrift::ZOABinary object" +
                               bytes("00 00 00 00  80 4e c2 78");
  // Length 12, "no reference".
  const std::string malformed = bytes("0c 00 00 00  6e 6f 20 72 65 66 65 72 65 6e 63 65");
  struct Case {
    const char* what;
    int32_t method;
    std::string inVals;
  };
  const Case cases[] = {
      {"the only value", kBack, malformed},
      {"the second element of a pair", kPair, lengthAndText(b.reference(0)) + malformed},
  };
  {
    RawPeer peer(por);
    // The reference a proxy would hold for the calls, so that the stub goes afterwards.
    peer.client->addReference(por);
    for (const Case& c : cases) {
      thr::OutArg out;
      peer.client->invoke(out, por, c.method, c.inVals);
      EXPECT_EQ(1, out.error) << c.what;
      EXPECT_EQ(hex(expected), hex(out.outVals)) << c.what;
    }
    peer.client->releaseReference(por);
  }
  expectBalancedStop(b, "the echo's host");
  EXPECT_EQ(2u, b.received("addReference")) << "the peer's and the first element's proxy's\n" << b.output();
  EXPECT_EQ(2u, b.received("releaseReference")) << b.output();
}

// B holds the test process's listener and, through this process's stub of its own proxy,
// C's calculator, and is killed. Nobody tells the survivors: this process keeps the
// listener's stub (and the listener with it), the stub of its calculator proxy and that
// proxy; C keeps its calculator's stub for that proxy's reference. A call to the dead
// hub leaves one more stub of the listener, made for a text that never arrived. The
// references stay until the processes end.
TEST_F(ObjectReferences, KilledHolderLeavesTheSurvivorsHoldingWhatItHeld) {
  ServingHost c{{"--export", "calc"}};
  ServingHost b{{"--export", "hub"}};
  ASSERT_NO_FATAL_FAILURE(expectReady(c));
  ASSERT_NO_FATAL_FAILURE(expectReady(b));
  RecordingListener listener;
  const TestProcessAccounts accounts(bridge);
  {
    ObjectRef hub = bridge.proxy("Demo.IHub", b.reference(0));
    ObjectRef calculator = bridge.proxy("Demo.ICalculator", c.reference(0));
    ASSERT_TRUE(hub);
    ASSERT_TRUE(calculator);
    RaisedException raised = passObject(hub, kSubscribe, listener.object());
    ASSERT_FALSE(raised.raised) << raised;
    raised = passObject(hub, kKeep, calculator.get());
    ASSERT_FALSE(raised.raised) << raised;
    calculator.reset();  // this process's stub for it keeps it for B
    EXPECT_EQ(4, accounts.extraObjects()) << "the hub's proxy, the calculator's proxy and a stub for each";
    const int64_t blocksWhileHeld = accounts.extraBlocks();
    b.process().kill();
    // A call to the dead hub still exports its argument first: that stub's text never
    // reaches a peer, so nobody will ever claim or release it.
    raised = passObject(hub, kSubscribe, listener.object());
    EXPECT_EQ(kPeerUnreachableText, raised.text);
    EXPECT_EQ(5, accounts.extraObjects());
    // The hub's proxy cannot give its reference back; it goes all the same.
    hub.reset();
    EXPECT_EQ(blocksWhileHeld, accounts.extraBlocks());
  }
  EXPECT_EQ(4, accounts.extraObjects())
      << "the listener's two stubs, the calculator proxy's stub and that proxy";
  EXPECT_EQ(3, listener.references()) << "each of the listener's stubs holds it";
  EXPECT_EQ(0, accounts.extraBlocks()) << "stubs and proxies hold no host blocks";
  EXPECT_EQ(std::vector<std::string>{"subscribed"}, listener.heard());
  const StopAccounts stopped = c.stop();
  ASSERT_GE(stopped.objectCount, 0) << c.output();
  EXPECT_EQ(stopped.objectCountBefore + 1, stopped.objectCount) << "C's stub stays for the proxy that B left here\n"
                                                                << c.output();
  EXPECT_EQ(stopped.liveBlocksBefore, stopped.liveBlocks) << c.output();
  EXPECT_EQ(1u, c.received("addReference")) << c.output();
  EXPECT_EQ(0u, c.received("releaseReference")) << c.output();
}

}  // namespace
