// The service with TbReclaimDeadPeers, over this process's own bridge server: the texts of
// a reply (an Interface value that invoke returns, getInterface's answer) are counted for
// the caller that the request names and go with it when its kernel is reported gone, the
// same texts in the reply to a peer that does not say who it is stay as before, and the
// remote call handle names this process as the caller of every call (and a hold's reader)
// while the POR it was made from stays its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Client/ConnectionPool.h"
#include "Client/RpcProxyPtr.h"
#include "Client/ThriftClientUtil.h"
#include "Frame/PeerIdentity.h"
#include "Frame/ProxyFactories.h"
#include "Frame/ReclaimSettings.h"
#include "Frame/TextReaderScope.h"
#include "server/RpcProxyTestSupport.h"
#include "server/ServerTestSupport.h"

namespace {

using namespace zoatest;
using thr::PeerIdentity;
using thr::ThriftServerUtil;

// A maker hands out a fresh thing with every call of make, and is a thing itself.
const char kMakerTypes[] = R"(<types>
  <interface name="ReclaimTest.IThing">
    <method name="noop"/>
  </interface>
  <interface name="ReclaimTest.IMaker">
    <method name="make" returns="ReclaimTest.IThing"/>
  </interface>
</types>)";

ZOA::TypeCodeRef makerType(const char* name) {
  static const bool loaded = [] {
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(kMakerTypes, true, nullptr);
    return true;
  }();
  (void)loaded;
  return ZOA::getCachedTypeCode_20_0(name, false);
}

ZOA::Component::LocalObjectRef makeThing() {
  return ZOA::Component::LocalObjectBuilder("Thing:1.0")
      .implement(makerType("ReclaimTest.IThing"))
      .on("noop", [](CallFrame&) {})
      .build();
}

ZOA::Component::LocalObjectRef makeMaker() {
  return ZOA::Component::LocalObjectBuilder("Maker:1.0")
      .implement(makerType("ReclaimTest.IMaker"))
      .on("make", [](CallFrame& f) { f.ret<ZOABinaryObject*>() = makeThing().detach(); })
      .implement(makerType("ReclaimTest.IThing"))
      .on("noop", [](CallFrame&) {})
      .build();
}

// The POR of the reference text in an Interface value's blob (its length, then the text).
thr::ZOA_POR porInBlob(const std::string& blob) {
  const size_t at = blob.find("__Thrift__");
  return at == std::string::npos ? thr::ZOA_POR() : ThriftServerUtil::porFromString(blob.substr(at + 10));
}

const PeerIdentity kCaller{"10.0.0.7", "0x00000c77", "000000000077"};
constexpr int32_t kCallerKernel = 0xc77;

thr::ZOA_POR namingCaller(thr::ZOA_POR por) {
  kCaller.addCallerEntries(por.serverInfo.attributes);
  return por;
}

class ReclaimService : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_started = startBridgeServers(); }
  static void TearDownTestSuite() { EXPECT_EQ(ThriftServerUtil::getInstance().stopServers(), 0); }

  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ(s_started, 0) << "the bridge servers did not start";
    thr::ReclaimSettings::setForTesting(true, false);
    ThriftServerUtil::getInstance().resetLineLimitsForTesting();
    m_entries = ThriftServerUtil::getInstance().proxyCount();
    m_mark = traceCapture().lines().size();
  }
  void TearDown() override {
    thr::ReclaimSettings::setForTesting(false, false);
    EXPECT_EQ(ThriftServerUtil::getInstance().proxyCount(), m_entries) << "a stub outlived the test";
    EXPECT_EQ(m_bridge.config.objectCount.load(), 0);
  }

  std::vector<std::string> linesSince() const {
    std::vector<std::string> lines;
    const std::vector<std::string> all = traceCapture().lines();
    for (size_t i = m_mark; i < all.size(); ++i) {
      if (all[i].find(" is gone (") != std::string::npos) lines.push_back(all[i].substr(pidPrefix().size()));
    }
    return lines;
  }

  static int32_t s_started;
  TestBridge m_bridge;
  size_t m_entries = 0;
  size_t m_mark = 0;
};
int32_t ReclaimService::s_started = -1;

// A caller that dies after its call and before its claim: the stub made for the thing in
// its reply, and the face answered to its getInterface, would stay for good without the
// caller's name; with it they go with the caller's kernel, and so does its reference on the
// maker.
TEST_F(ReclaimService, TextsInTheRepliesToACallerGoWithItsKernel) {
  ZOA::Component::LocalObjectRef maker = makeMaker();
  const Export exported = exportObject(m_bridge.data, "ReclaimTest.IMaker", maker.get());
  ASSERT_EQ(exported.result, 0);
  Peer peer;
  const thr::ZOA_POR named = namingCaller(exported.por);
  peer.client->addReference(named);
  thr::OutArg made;
  peer.client->invoke(made, named, 0, "");
  ASSERT_EQ(made.error, 0);
  const thr::ZOA_POR thing = porInBlob(made.outVals);
  std::string face;
  peer.client->getInterface(face, named, "ReclaimTest.IThing");
  ASSERT_NE(face.find("__Thrift__"), std::string::npos);
  EXPECT_EQ(ThriftServerUtil::getInstance().proxyCount(), m_entries + 3);
  {
    const thr::StubRef thingStub = stubOf(thing);
    ASSERT_TRUE(thingStub);
    EXPECT_EQ(ThriftServerUtil::getInstance().stubs().holdingOf(*thingStub, kCaller).texts, 1);
  }

  // The caller neither claims nor releases anything: the host reports its kernel gone.
  ZOA::Framework::Bridges::BridgeEvent gone;
  gone.code = thr::KernelEvent::kKernelGone;
  gone.kernelId = kCallerKernel;
  EXPECT_EQ(0, thr::kernelEvent(nullptr, &gone));
  EXPECT_EQ(linesSince(), std::vector<std::string>{
                              "*** ThriftServerUtil: kernel 0x00000c77 at 10.0.0.7 (sst 000000000077) is gone (kernel "
                              "event 3): released 1 reference on 3 stubs, 3 of them ended, and 2 reference texts it "
                              "never claimed"});
  EXPECT_EQ(ThriftServerUtil::getInstance().proxyCount(), m_entries);
  EXPECT_EQ(ZOA::Component::LocalObject::fromObject(maker.get())->referenceCount(), 1);
}

// The same calls from a peer that does not say who it is: the texts of its replies are
// nobody's, and their stubs stay, as they always did, until a peer claims and releases
// them; its own reference is its own to give back.
TEST_F(ReclaimService, TextsInTheRepliesToAPeerThatDoesNotSayWhoItIsStay) {
  ZOA::Component::LocalObjectRef maker = makeMaker();
  const Export exported = exportObject(m_bridge.data, "ReclaimTest.IMaker", maker.get());
  ASSERT_EQ(exported.result, 0);
  Peer peer;
  peer.client->addReference(exported.por);
  thr::OutArg made;
  peer.client->invoke(made, exported.por, 0, "");
  const thr::ZOA_POR thing = porInBlob(made.outVals);
  ThriftServerUtil::getInstance().reclaimKernel(kCallerKernel);
  EXPECT_TRUE(linesSince().empty());
  EXPECT_EQ(ThriftServerUtil::getInstance().proxyCount(), m_entries + 2);
  // Claimed and given back as any peer does.
  peer.client->addReference(thing);
  peer.client->releaseReference(thing);
  peer.client->releaseReference(exported.por);
}

// The host hands the text of getLangProxy to whom it likes, also when it asks on a thread
// that is writing a reply for a caller: that text is nobody's in particular, and its stub
// stays when the caller's kernel goes.
TEST_F(ReclaimService, ATextTheHostAsksForInTheMiddleOfAReplyIsNobodys) {
  ZOA::Component::LocalObjectRef maker = makeMaker();
  ZOA::Framework::Bridges::BridgeDescriptor descriptor;
  descriptor.bridgeData = &m_bridge.data;
  const ZOA::ZOAUUID id = makerType("ReclaimTest.IMaker")->getUUID();
  ZOAReferenceHolder* holder = nullptr;
  {
    const thr::TextReaderScope reader(&kCaller);
    holder = thr::getLangProxy(&descriptor, id.first, id.second, 1, maker.get());
  }
  ASSERT_NE(holder, nullptr);
  const std::string text(holder->text, static_cast<size_t>(holder->length));
  ZOA::Framework::Bridges::freeReferenceHolder(holder);
  ThriftServerUtil::getInstance().reclaimKernel(kCallerKernel);
  EXPECT_TRUE(linesSince().empty());
  EXPECT_EQ(ThriftServerUtil::getInstance().proxyCount(), m_entries + 1);
  Peer peer;
  // A release ends a stub that nobody referenced, as it always did.
  peer.client->releaseReference(porInBlob(text));
}

// The remote call handle says who this process is in every call, and names the reader
// of the text a hold is for; the POR it was made from, and with it the pool key, stays.
TEST_F(ReclaimService, TheCallHandleNamesThisProcessAsTheCaller) {
  const PeerIdentity* self = ThriftServerUtil::getInstance().ownIdentity();
  ASSERT_NE(self, nullptr);
  ZOA::Component::LocalObjectRef maker = makeMaker();
  const Export exported = exportObject(m_bridge.data, "ReclaimTest.IMaker", maker.get());
  ASSERT_EQ(exported.result, 0);
  const std::string porText = exported.text.substr(exported.text.find("__Thrift__") + 10);
  thr::ThriftClientUtil pool{32};
  thr::RpcProxyPtr handle(porText, pool);
  EXPECT_EQ(ThriftServerUtil::porToString(handle.por()), porText);
  EXPECT_EQ(thr::ConnectionPool::poolKey(handle.por()), thr::ConnectionPool::poolKey(exported.por));
  ASSERT_NE(handle.owner(), nullptr);
  EXPECT_EQ(*handle.owner(), *self);

  handle.addReference();
  const thr::StubRef stub = stubOf(exported.por);
  ASSERT_TRUE(stub);
  EXPECT_EQ(ThriftServerUtil::getInstance().stubs().holdingOf(*stub, *self).references, 1);
  {
    const thr::TextReaderScope reader(&kCaller);
    handle.holdReference();
  }
  EXPECT_EQ(stub->refCount(), 2);
  // The text the hold was for never reaches its reader: the hold goes with the reader.
  ThriftServerUtil::getInstance().reclaimKernel(kCallerKernel);
  EXPECT_EQ(linesSince(), std::vector<std::string>{
                              "*** ThriftServerUtil: kernel 0x00000c77 at 10.0.0.7 (sst 000000000077) is gone (kernel "
                              "event 3): released 1 reference on 1 stub, 0 of them ended"});
  EXPECT_EQ(stub->refCount(), 1);
  EXPECT_EQ(stub->holdCount(), 0);
  handle.releaseReference();
}

// With the setting off the handle sends the reference as it is: the server counts the
// call as anyone's.
TEST_F(ReclaimService, WithTheSettingOffTheCallHandleSendsTheReferenceAsItIs) {
  thr::ReclaimSettings::setForTesting(false, false);
  ZOA::Component::LocalObjectRef maker = makeMaker();
  const Export exported = exportObject(m_bridge.data, "ReclaimTest.IMaker", maker.get());
  ASSERT_EQ(exported.result, 0);
  thr::ThriftClientUtil pool{32};
  thr::RpcProxyPtr handle(exported.text.substr(exported.text.find("__Thrift__") + 10), pool);
  EXPECT_EQ(handle.owner(), nullptr);
  handle.addReference();
  {
    const thr::StubRef stub = stubOf(exported.por);
    ASSERT_TRUE(stub);
    EXPECT_EQ(stub->refCount(), 1);
    EXPECT_EQ(ThriftServerUtil::getInstance().stubs().ledgerRuns(), 0u);
  }
  handle.releaseReference();
}

}  // namespace
