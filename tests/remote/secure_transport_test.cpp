// Proxies of objects that a zoahost child offers over its TLS transports: the secure one
// ('S', chosen by the child's list of secure objects) carries whole calls, and the kwe
// one ('W', the transport of the security manager's interface) carries the reference
// counting and the type-code calls of an interface request. Both processes share the
// test process's throwaway identity, so each trusts the other's certificate.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"
#include "remote/RaisedException.h"
#include "remote/ReferenceText.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"

namespace {

using namespace zoatest;

constexpr const char* kSecurityManager = "ZOA.Framework.ZOAISecurityManager";

// An interface only the test process knows: asking a peer for it makes the proxy push
// its definition first.
constexpr const char* kPushedTypes = R"(<types>
  <interface name="RemoteTest.IPushed">
    <method name="ping"/>
  </interface>
</types>)";

// The interface request of the ZOABinary convention; the answer is adopted as it comes.
int32_t requestInterface(const ZOA::Component::ObjectRef& object, const std::string& name, ZOABinaryObject** out) {
  ZOAString text{};
  ZOA::Values::setString(text, name);
  const int32_t result = object.get()->getInterface(object.get(), &text, out);
  ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &text);
  return result;
}

TEST(SecureTransports, CallsToAnObjectOnTheSecureTransportWork) {
  ZOA_REQUIRE_NETNS();
  RemoteBridge& bridge = RemoteBridge::instance();
  ASSERT_EQ("", bridge.failure());
  ServingHost host({"--export", "calc"}, {"ZOA_SECURE_NAME_PAIRS=*:Demo.ICalculator"});
  ASSERT_TRUE(host.ready()) << host.output();
  const thr::ZOA_POR por = porOf(host.reference(0));
  ASSERT_EQ("S", por.serverInfo.attributes.at("sec")) << host.reference(0);
  EXPECT_EQ("tbs_s", por.serverInfo.attributes.at("name"));

  const size_t mark = bridge.traceMark();
  {
    ZOA::Component::ObjectRef calculator = bridge.proxy("Demo.ICalculator", host.reference(0));
    ASSERT_TRUE(calculator);
    ZOAExceptionRecord exception{};
    int32_t a = 2, b = 40, sum = 0;
    void* addArgs[] = {&a, &b};
    calculator.invoke(0, addArgs, &sum, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    EXPECT_EQ(42, sum);
    ZOAString left{}, right{}, joined{};
    ZOA::Values::setString(left, "over ");
    ZOA::Values::setString(right, "TLS");
    void* concatArgs[] = {&left, &right};
    calculator.invoke(3, concatArgs, &joined, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    EXPECT_EQ("over TLS", ZOA::Values::getString(joined));
    for (ZOAString* s : {&left, &right, &joined}) ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), s);
  }
  ASSERT_TRUE(host.waitForReceived("releaseReference", 1)) << host.output();
  // One connection carried the reference and both calls.
  EXPECT_EQ(1u, countEqual(bridge.traceLinesSince(mark), connectedLine(por)));
  EXPECT_EQ(2u, host.received("invoke")) << host.output();
  const StopAccounts stopped = host.stop();
  EXPECT_EQ(stopped.objectCountBefore, stopped.objectCount) << host.output();
  EXPECT_EQ(stopped.liveBlocksBefore, stopped.liveBlocks) << host.output();
}

TEST(SecureTransports, ReferenceAndTypeCodeCallsToAnObjectOnTheKweTransportWork) {
  ZOA_REQUIRE_NETNS();
  RemoteBridge& bridge = RemoteBridge::instance();
  ASSERT_EQ("", bridge.failure());
  ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(kPushedTypes, true, nullptr);
  ServingHost host({"--export", std::string("echo:") + kSecurityManager});
  ASSERT_TRUE(host.ready()) << host.output();
  const thr::ZOA_POR por = porOf(host.reference(0));
  ASSERT_EQ("W", por.serverInfo.attributes.at("sec")) << host.reference(0);

  const int32_t objectsBefore = bridge.objectCount();
  {
    ZOA::Component::ObjectRef manager = bridge.proxy(kSecurityManager, host.reference(0));
    ASSERT_TRUE(manager);
    ASSERT_TRUE(host.waitForReceived("addReference", 1)) << host.output();

    // The peer does not know the type: it is pushed, then the servant declines it.
    ZOABinaryObject* pushed = nullptr;
    EXPECT_EQ(1, requestInterface(manager, "RemoteTest.IPushed", &pushed));
    EXPECT_EQ(nullptr, pushed);
    // A type the peer knows is not pushed; the answer is a proxy of the object's own.
    ZOABinaryObject* again = nullptr;
    EXPECT_EQ(0, requestInterface(manager, kSecurityManager, &again));
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(2, again->bridgeKind);
    ZOA::Component::ObjectRef::adopt(again);  // the caller's reference, released at once
  }
  ASSERT_TRUE(host.waitForReceived("releaseReference", 2)) << host.output();
  EXPECT_EQ(objectsBefore, bridge.objectCount());
  EXPECT_EQ(2u, host.received("checkTypeCode")) << host.output();
  EXPECT_EQ(1u, host.received("pushTypeCode")) << host.output();
  EXPECT_EQ(2u, host.received("getInterface")) << host.output();
  EXPECT_EQ(2u, host.received("addReference")) << host.output();
  const StopAccounts stopped = host.stop();
  EXPECT_EQ(stopped.objectCountBefore, stopped.objectCount) << host.output();
  EXPECT_EQ(stopped.liveBlocksBefore, stopped.liveBlocks) << host.output();
}

}  // namespace
