// The exported-object stub: its reference text, the counts peers drive, type-code
// queries, interface requests, factory failures, and its lifetime against calls that
// are still running on other connections.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Frame/ProxyFactories.h"
#include "Server/BridgeServerHandler.h"
#include "ZOA/ServiceObject.h"
#include "server/RpcProxyTestSupport.h"

namespace {

using namespace zoatest;
using thr::RpcProxy;
using thr::ThriftServerUtil;

ThriftServerUtil& registry() { return ThriftServerUtil::getInstance(); }

class RpcProxyLifecycle : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_started = startBridgeServers(); }
  static void TearDownTestSuite() { EXPECT_EQ(registry().stopServers(), 0); }

  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ(s_started, 0) << "the bridge servers did not start";
    testType("InvokeTest.IAccount");  // loaded before the baseline is taken
    m_blocks = ZOA::Memory::liveBlocks();
    m_tableSize = registry().proxyCount();
  }
  void TearDown() override {
    EXPECT_EQ(ZOA::Memory::liveBlocks(), m_blocks) << "host blocks leaked";
    EXPECT_EQ(registry().proxyCount(), m_tableSize) << "a stub was left in the table";
    EXPECT_EQ(m_bridge.config.objectCount.load(), 0);
  }

  static int32_t s_started;
  TestBridge m_bridge;
  int64_t m_blocks = 0;
  size_t m_tableSize = 0;
};
int32_t RpcProxyLifecycle::s_started = -1;

TEST_F(RpcProxyLifecycle, ExportWritesTheReferenceTextAndRegistersTheStub) {
  Account account;
  const Export e = exportObject(m_bridge.data, "InvokeTest.IAccount", account.object.get());
  ASSERT_EQ(e.result, 0);
  const thr::StubRef stub = stubOf(e.por);
  ASSERT_TRUE(stub);
  auto& proxy = static_cast<RpcProxy&>(*stub);

  const std::string zoapor = ThriftServerUtil::porToString(proxy.por());
  EXPECT_EQ(proxy.zoapor(), zoapor);
  EXPECT_EQ(e.text, std::to_string(thr::processId()) + " " +
                        std::to_string(reinterpret_cast<uintptr_t>(account.object.get())) +
                        "__Thrift__" + zoapor);
  EXPECT_EQ(e.por.serverInfo.attributes.at("sec"), "U");
  EXPECT_EQ(e.por.serverInfo.attributes.at("name"), "tbs_u");
  EXPECT_EQ(e.por.serverInfo.ep.port, registry().serverPort(ThriftServerUtil::kSecurityUnsecure));
  EXPECT_EQ(e.por.reference, ThriftServerUtil::referenceOf(*stub));

  EXPECT_EQ(proxy.implementationName(), "Account");  // "Account:2.1" cut before the last ':'
  EXPECT_EQ(proxy.interfaceName(), "InvokeTest.IAccount");
  EXPECT_EQ(proxy.refCount(), 0);
  EXPECT_EQ(proxy.localObject(), account.object.get());
  EXPECT_EQ(account.references(), 2);  // the test's handle and the stub
  EXPECT_EQ(m_bridge.config.objectCount.load(), 1);
  if (stubTracesOn()) {
    EXPECT_TRUE(traced("RpcProxy::RpcProxy(" + RpcProxy::pointerText(stub.get()) +
                       ") constructor for InvokeTest.IAccount, zoapor=" + zoapor + ", GOC=1"));
    EXPECT_TRUE(traced("RpcProxy::getProxy: sPOR=" + e.text));
  }

  Peer peer;
  peer.client->releaseReference(e.por);  // never referenced: its life ends at once
  EXPECT_FALSE(stubOf(e.por));
  EXPECT_EQ(account.references(), 2) << "the test's StubRef still holds the stub";
}

TEST_F(RpcProxyLifecycle, PeersDriveTheCountsUntilTheStubIsGone) {
  Account account;
  const Export e = exportObject(m_bridge.data, "InvokeTest.IAccount", account.object.get());
  ASSERT_EQ(e.result, 0);
  auto counts = [&] {
    const thr::StubRef stub = stubOf(e.por);
    if (!stub) return std::string("gone");
    auto& proxy = static_cast<RpcProxy&>(*stub);
    return std::to_string(proxy.refCount()) + "/" + std::to_string(proxy.holdCount());
  };
  Peer peer;
  peer.client->addReference(e.por);
  EXPECT_EQ(counts(), "1/0");
  peer.client->holdReference(e.por);  // passed on to a third process, taken in advance
  EXPECT_EQ(counts(), "2/1");
  peer.client->addReference(e.por);  // the third process claims the held reference
  EXPECT_EQ(counts(), "2/0");
  peer.client->addReference(e.por);
  EXPECT_EQ(counts(), "3/0");
  for (const char* expected : {"2/0", "1/0"}) {
    peer.client->releaseReference(e.por);
    EXPECT_EQ(counts(), expected);
  }
  peer.client->releaseReference(e.por);
  EXPECT_EQ(counts(), "gone");
  EXPECT_EQ(account.references(), 1);
  const thr::ThrException refused = thrown([&] { peer.client->addReference(e.por); });
  EXPECT_EQ(refused.errorCode, 2026002001);
  EXPECT_EQ(refused.errorText, "ThriftServerUtil::lookupProxy( proxy " +
                                   ThriftServerUtil::proxyKey(e.por.reference, e.por.serverInfo.ep.port) +
                                   " not found");
}

TEST_F(RpcProxyLifecycle, TypeCodeQueriesAndPushes) {
  Account account;
  const Export e = exportObject(m_bridge.data, "InvokeTest.IAccount", account.object.get());
  Peer peer;
  EXPECT_EQ(peer.client->checkTypeCode(e.por, "InvokeTest.Overdrawn"), 1);
  EXPECT_EQ(peer.client->checkTypeCode(e.por, "Pushed.Point"), 0);
  EXPECT_FALSE(ZOA::getCachedTypeCode_20_0("Pushed.Point")) << "a check must not load the type";

  EXPECT_EQ(peer.client->pushTypeCode(
                e.por, "Pushed.Point",
                "<types><struct name=\"Pushed.Point\"><member name=\"x\" type=\"Int32\"/></struct></types>"),
            0);
  EXPECT_EQ(peer.client->checkTypeCode(e.por, "Pushed.Point"), 1);
  EXPECT_EQ(peer.client->pushTypeCode(e.por, "Broken", "<types><struct"), 1);
  EXPECT_TRUE(traced("*** error 1: RpcProxy::pushTypeCode: loadXMLTypeCodesFromString(<types><struct) failed"));
  // Regression: the failure line repeated the peer's whole definition text.
  const std::string broken = "<types><struct" + std::string(8192, ' ');
  EXPECT_EQ(peer.client->pushTypeCode(e.por, "Broken", broken), 1);
  EXPECT_TRUE(traced("*** error 1: RpcProxy::pushTypeCode: loadXMLTypeCodesFromString(" +
                     broken.substr(0, 256) + "... (8206 bytes)) failed"));
  // The traced requests quote the names a peer sends with the same bound.
  const std::string longName(8192, 'N');
  EXPECT_EQ(peer.client->checkTypeCode(e.por, longName), 0);
  EXPECT_EQ(peer.client->pushTypeCode(e.por, longName, "<types><struct"), 1);
  std::string face;
  peer.client->getInterface(face, e.por, longName);
  EXPECT_EQ(face, "");
  EXPECT_TRUE(traced("name=" + longName.substr(0, 256) + "... (8192 bytes), found=0"));
  for (const std::string& line : zoatest::traceCapture().lines()) {
    EXPECT_LT(line.size(), 1024u) << line.substr(0, 200);
  }
  peer.client->releaseReference(e.por);
}

TEST_F(RpcProxyLifecycle, InterfaceRequestsExportTheOtherFace) {
  Account account;
  const Export e = exportObject(m_bridge.data, "InvokeTest.IAccount", account.object.get());
  Peer peer;
  peer.client->addReference(e.por);

  std::string text;
  peer.client->getInterface(text, e.por, "InvokeTest.IPlain");
  ASSERT_NE(text, "");
  const size_t at = text.find("__Thrift__");
  ASSERT_NE(at, std::string::npos);
  const thr::ZOA_POR plainPor = ThriftServerUtil::porFromString(text.substr(at + 10));
  {
    const thr::StubRef plain = stubOf(plainPor);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->interfaceName(), "InvokeTest.IPlain");
    // That face has no getImplName: it is offered as another face of the account.
    EXPECT_EQ(plain->implementationName(), "Account");
    EXPECT_EQ(text.substr(0, at), std::to_string(thr::processId()) + " " +
                                      std::to_string(reinterpret_cast<uintptr_t>(plain->localObject())));
  }
  EXPECT_EQ(account.references(), 3);
  EXPECT_EQ(m_bridge.config.objectCount.load(), 2);

  text = "stale";
  peer.client->getInterface(text, e.por, "__Proxy_Chain__");
  EXPECT_EQ(text, "");
  peer.client->getInterface(text, e.por, "No.Such.Interface");
  EXPECT_EQ(text, "");
  EXPECT_TRUE(traced("*** error 1: RpcProxy::getInterface: failed, returning empty string"));
  EXPECT_EQ(account.references(), 3) << "failed requests keep no reference";

  peer.client->releaseReference(plainPor);
  peer.client->releaseReference(e.por);
  EXPECT_EQ(account.references(), 1);
}

TEST_F(RpcProxyLifecycle, FactoryFailuresLeaveNothingBehind) {
  Account account;
  ZOAReferenceHolder* holder = nullptr;
  EXPECT_EQ(RpcProxy::getProxy(&m_bridge.data, ZOA::TypeCodeRef(), account.object.get(), &holder), 1);
  EXPECT_EQ(holder, nullptr);
  EXPECT_TRUE(traced("***error 1: RpcProxy::getProxy(return value sPOR=[null]"));

  EXPECT_EQ(RpcProxy::getProxy(&m_bridge.data, testType("InvokeTest.IAccount"), nullptr, &holder), 2);
  EXPECT_EQ(holder, nullptr);
  EXPECT_TRUE(traced("*** error 2: RpcProxy::getProxy(), returning sPOR=[null]"));

  EXPECT_EQ(account.references(), 1);
}

TEST_F(RpcProxyLifecycle, HostEntryPointExportsThroughTheStubFactory) {
  Account account;
  ZOA::Framework::Bridges::BridgeDescriptor descriptor;
  descriptor.config = &m_bridge.config;
  descriptor.bridgeData = &m_bridge.data;
  descriptor.errorCode = 55;
  descriptor.errorText = "previous call";
  const ZOA::ZOAUUID id = testType("InvokeTest.IAccount")->getUUID();
  ZOAReferenceHolder* holder =
      thr::getLangProxy(&descriptor, id.first, id.second, 1, account.object.get());
  ASSERT_NE(holder, nullptr) << descriptor.errorCode << " " << descriptor.errorText;
  EXPECT_EQ(descriptor.errorCode, 0);
  EXPECT_EQ(descriptor.errorText, "");
  const std::string text(holder->text, static_cast<size_t>(holder->length));
  ZOA::Framework::Bridges::freeReferenceHolder(holder);
  const std::string head = std::to_string(thr::processId()) + " " +
                           std::to_string(reinterpret_cast<uintptr_t>(account.object.get())) +
                           "__Thrift__";
  ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
  const thr::ZOA_POR por = ThriftServerUtil::porFromString(text.substr(head.size()));
  ASSERT_TRUE(stubOf(por));
  Peer peer;
  peer.client->releaseReference(por);
  EXPECT_EQ(account.references(), 1);
}

TEST(RpcProxyNames, ImplementationNameIsCutBeforeTheLastColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"Calc:1.0", "Calc"}, {"a:b:c", "a:b"}, {"plain", "plain"}, {":x", ""}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(RpcProxy::cutImplementationName(c.first), c.second) << c.first;
}

// Regression guard for the stub's lifetime: a release that ends its life takes it out of
// the table at once, but the calls still running on it finish on a live stub and object.
TEST_F(RpcProxyLifecycle, ReleaseWhileCallsRunDestroysTheStubAfterTheLastCall) {
  Account account;
  const Export e = exportObject(m_bridge.data, "InvokeTest.IAccount", account.object.get());
  Peer owner;
  owner.client->addReference(e.por);

  constexpr int kRunning = 4;
  std::vector<std::thread> callers;
  std::atomic<int> finished{0};
  for (int i = 0; i < kRunning; ++i) {
    callers.emplace_back([&] {
      Peer peer;
      thr::OutArg out;
      peer.client->invoke(out, e.por, kWait, "");
      if (out.error == 0 && out.outVals.empty()) ++finished;
    });
  }
  account.gate->waitUntilInside(kRunning);
  owner.client->releaseReference(e.por);  // the last reference, while four calls run
  EXPECT_EQ(thrown([&] { owner.client->addReference(e.por); }).errorCode, 2026002001)
      << "a stub whose life ended must not be found";
  EXPECT_EQ(account.references(), 2) << "the stub let its object go under running calls";
  account.gate->open();
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(finished.load(), kRunning);
  EXPECT_GE(account.lowestCount->load(), 2);
  EXPECT_EQ(account.references(), 1) << "the stub is destroyed once its calls are done";
}

TEST_F(RpcProxyLifecycle, ManyCallersRaceTheLastRelease) {
  Account account;
  account.gate->open();
  const Export e = exportObject(m_bridge.data, "InvokeTest.IAccount", account.object.get());
  Peer owner;
  owner.client->addReference(e.por);

  constexpr int kCallers = 8;
  std::atomic<int> started{0};
  std::atomic<int> bad{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      Peer peer;
      ++started;
      for (int n = 0;; ++n) {
        thr::OutArg out;
        try {
          const int32_t value = i * 1000 + n;
          peer.client->invoke(out, e.por, kSplit, le32(static_cast<uint32_t>(value)));
          if (out.error != 0 || out.outVals != le32(static_cast<uint32_t>(value / 2)) +
                                                   le32(static_cast<uint32_t>(value % 2))) {
            ++bad;
          }
        } catch (const thr::ThrException& x) {
          if (x.errorCode != 2026002001) ++bad;
          return;  // the stub is gone
        }
      }
    });
  }
  while (started.load() < kCallers) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let calls pile up
  owner.client->releaseReference(e.por);
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(account.references(), 1);
}

// Regression: a stub kept a plain pointer to the bridge record, which cleanup frees
// while the stub stays in the table for its peers (the host's configuration may go
// too); a peer's call or release that reached the stub afterwards read freed memory
// (AddressSanitizer: heap-use-after-free in the stub's invoke and destructor). The
// stub holds a share of the record: the call completes, and the record goes with the
// stub's last release.
TEST_F(RpcProxyLifecycle, PeersReachAStubWhoseBridgeWasCleanedUp) {
  Account account;
  Export e;
  std::weak_ptr<thr::ThriftRpcBridgeData> record;
  {
    TestBridge bridge;  // the host's configuration and the descriptor's share
    e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
    record = bridge.share;
    EXPECT_EQ(bridge.config.objectCount.load(), 1);
  }  // cleaned up: the configuration detached and freed, the descriptor's share dropped
  ASSERT_EQ(e.result, 0);
  EXPECT_FALSE(record.expired()) << "the stub holds a share of the record";

  Peer peer;
  peer.client->addReference(e.por);
  thr::OutArg out;
  peer.client->invoke(out, e.por, kSplit, le32(7));
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(out.outVals, le32(3) + le32(1));
  peer.client->releaseReference(e.por);
  EXPECT_FALSE(stubOf(e.por));
  EXPECT_TRUE(record.expired()) << "the stub's last release frees the record";
  EXPECT_EQ(account.references(), 1);
}

}  // namespace

namespace {

// The POR of the stub a constructor trace line reports; empty when the line is another.
thr::ZOA_POR porOfConstructorLine(const std::string& line) {
  const std::string marker = ", zoapor=";
  if (line.find("RpcProxy::RpcProxy(") == std::string::npos) return thr::ZOA_POR();
  const size_t at = line.find(marker);
  if (at == std::string::npos) return thr::ZOA_POR();
  const size_t end = line.find(", GOC=", at);
  return ThriftServerUtil::porFromString(line.substr(at + marker.size(), end - at - marker.size()));
}

}  // namespace

// Regression: a peer that sent the new stub's key (an old key becomes valid again when an
// address is reused) while getProxy was still building the stub ended its life and the
// stub was destroyed under its own constructor.
TEST(RpcProxyCreation, PeerReleasingTheNewKeyDuringCreationDoesNotDestroyItUnderTheCreator) {
  zoatest::inFreshProcess([] {
    ::setenv("DEBUG_THRIFTBRIDGE", "rp", 1);
    bool released = false;
    // The stub's constructor trace line is written after the stub has entered the table,
    // so the hook can act as a peer there.
    installTraceHook([&released](const std::string& line) {
      const thr::ZOA_POR por = porOfConstructorLine(line);
      if (released || por.reference.empty()) return;
      released = true;
      thr::BridgeServerHandler peer;
      peer.setPort(por.serverInfo.ep.port);
      peer.releaseReference(por);  // never referenced: this ends the stub's life
    });
    ASSERT_EQ(startBridgeServers(), 0);
    testType("InvokeTest.IAccount");
    const int64_t blocks = ZOA::Memory::liveBlocks();
    {
      TestBridge bridge;
      Account account;
      const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
      EXPECT_TRUE(released);
      EXPECT_EQ(e.result, 0);
      EXPECT_FALSE(stubOf(e.por));  // gone, and destroyed once the creator let go
      EXPECT_EQ(account.references(), 1);
      EXPECT_EQ(bridge.config.objectCount.load(), 0);
    }
    EXPECT_EQ(ZOA::Memory::liveBlocks(), blocks);
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

// Regression: the stub's POR text was written after the stub had entered the table and
// the table lock was released, so a peer that reached the new key in that window read
// the text in its trace lines while the creator wrote it (a race ThreadSanitizer reports,
// and an empty text in the peer's line). The peer is started at the table entry (its trace line is
// written with the table lock held) and waits for the lock there.
TEST(RpcProxyCreation, PeerReachingTheNewKeyAtOnceReadsTheWholePorText) {
  zoatest::inFreshProcess([] {
    ::setenv("DEBUG_THRIFTBRIDGE", "rp:pi", 1);
    std::mutex mutex;
    std::thread peer;              // guarded by mutex until joined
    std::condition_variable peerDone;
    std::string peerLine;          // guarded by mutex
    bool started = false;          // guarded by mutex
    installTraceHook([&](const std::string& line) {
      // Only these lines take the test's lock: the entry, before the creator could write
      // the text; the peer's line, after the peer has read it; the creator's own line,
      // where it waits for the peer (before the creator touches the table lock again,
      // which would order the peer's read after the write and hide the race).
      const bool peerRead = line.find("RpcProxy::addReference(") != std::string::npos;
      const bool entry = line.find("ThriftServerUtil::addProxy(") != std::string::npos;
      const bool constructed = line.find("RpcProxy::RpcProxy(") != std::string::npos;
      if (!peerRead && !entry && !constructed) return;
      std::unique_lock<std::mutex> lock(mutex);
      if (peerRead) {
        peerLine = line;
        peerDone.notify_all();
      }
      if (constructed && started) {
        // The bound only keeps a broken build from hanging; the verdict is the line.
        peerDone.wait_for(lock, std::chrono::seconds(20), [&] { return !peerLine.empty(); });
      }
      const std::string keyHead = "], key[";
      const size_t at = line.find(keyHead);
      if (started || !entry || at == std::string::npos) return;
      started = true;
      // "<reference>-<port>"
      const std::string key = line.substr(at + keyHead.size(), line.rfind("])") - at - keyHead.size());
      const size_t dash = key.rfind('-');
      thr::ZOA_POR por;
      por.reference = key.substr(0, dash);
      por.serverInfo.ep.port = std::stoi(key.substr(dash + 1));
      peer = std::thread([por] {
        thr::BridgeServerHandler handler;
        handler.setPort(por.serverInfo.ep.port);
        handler.addReference(por);  // its trace line carries the stub's POR text
      });
    });
    ASSERT_EQ(startBridgeServers(), 0);
    testType("InvokeTest.IAccount");
    TestBridge bridge;
    Account account;
    const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
    ASSERT_EQ(e.result, 0);
    std::thread joined;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ASSERT_TRUE(started);
      joined = std::move(peer);
    }
    joined.join();
    const std::string zoapor = e.text.substr(e.text.find("__Thrift__") + 10);
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_NE(peerLine.find("," + zoapor + "), name=InvokeTest.IAccount, refCount=1"),
                std::string::npos)
          << peerLine;
    }
    thr::BridgeServerHandler owner;
    owner.setPort(e.por.serverInfo.ep.port);
    owner.releaseReference(e.por);
    EXPECT_FALSE(stubOf(e.por));
    EXPECT_EQ(account.references(), 1);
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

// Regression: a constructor that failed once the stub was in the table (here its own
// trace line cannot be written) took the entry out again and freed the stub, while a
// peer that had reached the new key in between still held it: the peer's next use of the
// stub touched freed memory. Once registered, the stub's construction completes.
TEST(RpcProxyCreation, FailureAfterRegistrationLeavesThePeersStubAlive) {
  zoatest::inFreshProcess([] {
    ::setenv("DEBUG_THRIFTBRIDGE", "rp", 1);
    thr::StubRef peerHold;
    bool failed = false;
    installTraceHook([&](const std::string& line) {
      const thr::ZOA_POR por = porOfConstructorLine(line);
      if (failed || por.reference.empty()) return;
      failed = true;
      peerHold = registry().lookupProxy(por.reference, por.serverInfo.ep.port);
      throw std::bad_alloc();
    });
    ASSERT_EQ(startBridgeServers(), 0);
    testType("InvokeTest.IAccount");
    const int64_t blocks = ZOA::Memory::liveBlocks();
    {
      TestBridge bridge;
      Account account;
      const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
      ASSERT_TRUE(failed);
      EXPECT_EQ(e.result, 0);
      ASSERT_TRUE(peerHold);
      EXPECT_EQ(peerHold->por().reference, e.por.reference);
      EXPECT_EQ(peerHold->interfaceName(), "InvokeTest.IAccount");
      peerHold.reset();
      thr::BridgeServerHandler peer;
      peer.setPort(e.por.serverInfo.ep.port);
      peer.releaseReference(e.por);
      EXPECT_FALSE(stubOf(e.por));
      EXPECT_EQ(account.references(), 1);
      EXPECT_EQ(bridge.config.objectCount.load(), 0);
    }
    EXPECT_EQ(ZOA::Memory::liveBlocks(), blocks);
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

// Regression: a failure in getProxy after the stub was made (here its sPOR trace line
// cannot be written) returned 2 but left the stub in the table, where no peer could ever
// reach it, holding its reference on the object for good (and the reference text's
// holder allocated). The stub's life ends with the failure.
TEST(RpcProxyCreation, FailureAfterTheStubIsMadeEndsItsLife) {
  zoatest::inFreshProcess([] {
    ::setenv("DEBUG_THRIFTBRIDGE", "rp", 1);
    bool failed = false;
    installTraceHook([&](const std::string& line) {
      if (failed || line.find("RpcProxy::getProxy: sPOR=") == std::string::npos) return;
      failed = true;
      throw std::bad_alloc();
    });
    ASSERT_EQ(startBridgeServers(), 0);
    testType("InvokeTest.IAccount");
    const int64_t blocks = ZOA::Memory::liveBlocks();
    const size_t tableSize = registry().proxyCount();
    {
      TestBridge bridge;
      Account account;
      const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
      EXPECT_TRUE(failed);
      EXPECT_EQ(e.result, 2);
      EXPECT_EQ(e.text, "");
      EXPECT_EQ(registry().proxyCount(), tableSize);
      EXPECT_EQ(account.references(), 1);
      EXPECT_EQ(bridge.config.objectCount.load(), 0);
    }
    EXPECT_EQ(ZOA::Memory::liveBlocks(), blocks);
    EXPECT_EQ(registry().stopServers(), 0);
  });
}
