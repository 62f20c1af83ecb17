// Echo servants of a small test interface in a zoahost child, called through proxies of
// the test process's bridge: the proxy's test hook, and the reference counts on both
// sides of the connection.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "ZOA/HostMemory.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"
#include "remote/EchoInterface.h"
#include "remote/RaisedException.h"
#include "remote/ReferenceText.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"
#include "support/ScratchDir.h"

namespace {

using namespace zoatest;

class EchoProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ("", bridge.failure());
    ASSERT_TRUE(host.ready()) << host.output();
    ASSERT_EQ(1u, host.references().size()) << host.output();
  }

  RemoteBridge& bridge = RemoteBridge::instance();
  ScratchDir scratch;
  ServingHost host{{"--types", echoTypesFile(scratch), "--export", kEchoExport}};
};

TEST_F(EchoProxy, TestHookMethodFailsInTheProxyAndSendsNothing) {
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, host.reference(0));
  ASSERT_TRUE(echo);
  RaisedException raised;
  EXPECT_EQ(1007, echoCall(echo, kTestHook, 7, &raised));
  EXPECT_EQ(kSystemExceptionName, raised.typeName);
  EXPECT_EQ(kBridgeErrorCode, raised.code);
  EXPECT_EQ("ThriftRpc Bridge: Internal bridge error triggered for testing in Thrift::ZOABinary proxy",
            raised.text);
  EXPECT_EQ(8, echoCall(echo, kPass, 8, &raised));
  EXPECT_FALSE(raised.raised) << raised;
  echo.reset();
  host.stop();
  EXPECT_EQ(1u, host.received("invoke")) << "only the pass call reached the child\n" << host.output();
}

// An inout String is destroyed before its new value is read into the same memory, and
// an out String without an address gets a block of its own: nothing of either leaks.
TEST_F(EchoProxy, InoutAndAddresslessOutStringsLeakNothing) {
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, host.reference(0));
  ASSERT_TRUE(echo);
  const int64_t blocksBefore = ZOA::Memory::liveBlocks();
  ZOAString text{};
  ZOA::Values::setString(text, "there and back");
  void* args[] = {&text, nullptr};
  ZOAExceptionRecord exception{};
  echo.invoke(kCopy, args, nullptr, &exception);
  EXPECT_FALSE(RaisedException::take(exception).raised);
  EXPECT_EQ("there and back", ZOA::Values::getString(text));
  ASSERT_NE(nullptr, args[1]);
  EXPECT_EQ("there and back", ZOA::Values::getString(*static_cast<ZOAString*>(args[1])));
  // The value's text and the duplicate's text; the duplicate's block is the general heap's.
  EXPECT_EQ(blocksBefore + 2, ZOA::Memory::liveBlocks());
  ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), args[1]);
  std::free(args[1]);
  ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &text);
  EXPECT_EQ(blocksBefore, ZOA::Memory::liveBlocks());
}

// Every proxy holds one reference on the remote object, taken when it is made and given
// back when its last local reference goes; local references stay local. When the last
// proxy goes, the stub goes, and both processes' objects and host blocks are back where
// they were.
TEST_F(EchoProxy, EachProxyHoldsOneRemoteReferenceAndTheLastReleaseEndsTheStub) {
  const std::string reference = host.reference(0);
  const int32_t objectsBefore = bridge.objectCount();
  const int64_t blocksBefore = ZOA::Memory::liveBlocks();
  RaisedException raised;
  {
    ZOA::Component::ObjectRef first = bridge.proxy(kEchoInterface, reference);
    ASSERT_TRUE(first);
    EXPECT_EQ(objectsBefore + 1, bridge.objectCount());
    {
      ZOA::Component::ObjectRef copy = first;  // local add and release reference
      ZOA::Component::ObjectRef another = copy;
    }
    ZOA::Component::ObjectRef second = bridge.proxy(kEchoInterface, reference);
    ASSERT_TRUE(second);
    EXPECT_NE(first.get(), second.get()) << "every proxy is a proxy of its own";
    EXPECT_EQ(objectsBefore + 2, bridge.objectCount());
    ASSERT_TRUE(host.waitForReceived("addReference", 2)) << host.output();
    EXPECT_EQ(2u, host.received("addReference")) << host.output();
    EXPECT_EQ(0u, host.received("releaseReference")) << host.output();

    EXPECT_EQ(5, echoCall(first, kPass, 5, &raised));
    EXPECT_FALSE(raised.raised) << raised;
    first.reset();
    ASSERT_TRUE(host.waitForReceived("releaseReference", 1)) << host.output();
    // The stub lives on for the second proxy's reference.
    EXPECT_EQ(6, echoCall(second, kPass, 6, &raised));
    EXPECT_FALSE(raised.raised) << raised;
  }
  ASSERT_TRUE(host.waitForReceived("releaseReference", 2)) << host.output();
  EXPECT_EQ(objectsBefore, bridge.objectCount());
  EXPECT_EQ(blocksBefore, ZOA::Memory::liveBlocks());

  // The stub is gone: a proxy made from the old text is built, but the owner refuses its
  // reference and its call, and the call ends in the record.
  const std::string notFound = "ThriftServerUtil::lookupProxy( proxy " + stubKey(porOf(reference)) + " not found";
  const std::string refused = "errCode=2026002001, errText=" + notFound;
  const size_t mark = bridge.traceMark();
  {
    ZOA::Component::ObjectRef late = bridge.proxy(kEchoInterface, reference);
    ASSERT_TRUE(late);
    EXPECT_EQ(1009, echoCall(late, kPass, 9, &raised));
    EXPECT_EQ(kSystemExceptionName, raised.typeName);
    EXPECT_EQ(kBridgeErrorCode, raised.code);
    EXPECT_EQ(kPeerUnreachableText, raised.text);
  }
  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  for (const char* operation : {"addReference", "invoke", "releaseReference"}) {
    EXPECT_TRUE(contains(lines, std::string("*** RpcProxyPtr::") + operation + ", caught thrift bridge exception, " + refused))
        << operation;
  }
  EXPECT_TRUE(contains(lines, "invoke: bridge error=2026002001, " + notFound + ", myPID=" +
                                  std::to_string(::getpid())));
  EXPECT_EQ(objectsBefore, bridge.objectCount());
  EXPECT_EQ(blocksBefore, ZOA::Memory::liveBlocks());

  const StopAccounts stopped = host.stop();
  ASSERT_GE(stopped.objectCount, 0) << host.output();
  EXPECT_EQ(stopped.objectCountBefore, stopped.objectCount) << host.output();
  EXPECT_EQ(stopped.liveBlocksBefore, stopped.liveBlocks) << host.output();
  EXPECT_EQ(3u, host.received("addReference")) << host.output();
  EXPECT_EQ(3u, host.received("releaseReference")) << host.output();
}

}  // namespace
