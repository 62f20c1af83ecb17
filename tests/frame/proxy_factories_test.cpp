// The entry points' own checks (type code first, then version), cleanup and the kernel
// events, called on the static core as the host would call the published pointers.
#include "Frame/ProxyFactories.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Frame/MessageTableManagerHolder.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "ZOA/Services/MessageDispatcherService.h"
#include "ZOA/TypeCodeCache.h"

namespace {

using namespace ZOA::Framework::Remoting::ThriftRpc;
using ZOA::Framework::Bridges::BridgeDescriptor;
using ZOA::Framework::Bridges::BridgeEvent;

constexpr uint64_t kKnownFirst = 0x00000000000000f1ULL;
constexpr uint64_t kKnownSecond = 0x00000000000000f2ULL;

class ProxyFactories : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(
        "<types><interface name=\"FrameTest.ICalc\" uuid=\"00000000000000f1-00000000000000f2\">"
        "<method name=\"reset\"/></interface></types>",
        true, nullptr);
  }

  void SetUp() override {
    descriptor.errorCode = 55;
    descriptor.errorText = "previous call";
  }

  void holdManager() {
    MessageTableManagerHolder::instance().set(
        ZOA::CountedRef<ZOA::ZOAIMsgTableManagerInterface>(ZOA::makeService<ZOA::MessageDispatcherService>()));
    ASSERT_FALSE(MessageTableManagerHolder::instance().empty());
  }

  BridgeDescriptor descriptor;
};

TEST_F(ProxyFactories, TypeCodeIsCheckedBeforeTheVersion) {
  struct Case {
    const char* name;
    uint64_t first, second;
    int32_t version;
    int32_t code;
    std::string text;
  } cases[] = {
      {"unknown type, wrong version", 0xffffffffffffffffULL, 2, 2, 1001,
       "Could not load ZOATypeCode for UUID={18446744073709551615,2}"},
      {"unknown type, right version", 1, 2, 1, 1001, "Could not load ZOATypeCode for UUID={1,2}"},
      {"known type, version 2", kKnownFirst, kKnownSecond, 2, 1004,
       "ThriftRpcBridge does not support version 2 proxies"},
      {"known type, version -3", kKnownFirst, kKnownSecond, -3, 1004,
       "ThriftRpcBridge does not support version -3 proxies"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZOABinaryObject object{};
    descriptor.errorCode = 55;
    EXPECT_EQ(nullptr, getLangProxy(&descriptor, c.first, c.second, c.version, &object));
    EXPECT_EQ(c.code, descriptor.errorCode);
    EXPECT_EQ(c.text, descriptor.errorText);

    ZOAReferenceHolder holder{};
    descriptor.errorCode = 55;
    EXPECT_EQ(nullptr, getZOABinProxy(&descriptor, c.first, c.second, c.version, &holder));
    EXPECT_EQ(c.code, descriptor.errorCode);
    EXPECT_EQ(c.text, descriptor.errorText);
  }
}

TEST_F(ProxyFactories, FactoryResultsBecomeTheHostsErrorCodes) {
  struct Case {
    int32_t result;
    int32_t code;
    std::string text;
  } cases[] = {
      {1, 1001, "ZOATypeCode value was null for UUID={241,242}"},
      {2, 1002, "Exception occurred instantiating the proxy object"},
      {7, 1005, "Unknown error occurred - code=107"},
      {0, 1005, "Unknown error occurred - code=100"},  // success without a holder
      {2147483547, 1005, "Unknown error occurred - code=2147483647"},
      {2147483647, 1005, "Unknown error occurred - code=2147483747"},  // beyond 32 bits
      {-2147483647 - 1, 1005, "Unknown error occurred - code=-2147483548"},
  };
  for (const Case& c : cases) {
    reportFactoryFailure(&descriptor, c.result, 1002, "Exception occurred instantiating the proxy object",
                         kKnownFirst, kKnownSecond);
    EXPECT_EQ(c.code, descriptor.errorCode) << c.result;
    EXPECT_EQ(c.text, descriptor.errorText) << c.result;
  }
}

TEST_F(ProxyFactories, StubThatCannotBeMadeIs1002) {
  // No object to export: the stub factory refuses before it touches the registry.
  EXPECT_EQ(nullptr, getLangProxy(&descriptor, kKnownFirst, kKnownSecond, 1, nullptr));
  EXPECT_EQ(1002, descriptor.errorCode);
  EXPECT_EQ("Exception occurred instantiating the proxy object", descriptor.errorText);
}

// Regression: every factory call wrote the descriptor's errorText without a lock, and
// host threads calling the factories at once corrupted the heap ("free(): double free
// detected"). Calls that fail with texts of different lengths, and reads of the pair
// right after each call as a host makes them, on many threads: a caller may read another
// call's outcome, but only ever a whole one.
TEST_F(ProxyFactories, ConcurrentCallsShareOneWholeErrorPair) {
  constexpr int kThreads = 8;
  constexpr int kCallsPerThread = 300;
  const std::string unknownType = "Could not load ZOATypeCode for UUID={";
  const std::string wrongVersion = "ThriftRpcBridge does not support version ";
  std::atomic<int> torn{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      for (int i = 0; i < kCallsPerThread; ++i) {
        ZOABinaryObject object{};
        ZOAReferenceHolder holder{};
        // Unknown UUIDs and versions of every length: texts of different sizes.
        const uint64_t first = static_cast<uint64_t>(t + 1) << (i % 60);
        const int32_t version = 2 + t * 1000 * (i % 7);
        switch (i % 4) {
          case 0:
            getLangProxy(&descriptor, first, static_cast<uint64_t>(i), 1, &object);
            break;
          case 1:
            getLangProxy(&descriptor, kKnownFirst, kKnownSecond, version, &object);
            break;
          case 2:
            getZOABinProxy(&descriptor, first, static_cast<uint64_t>(i), 1, &holder);
            break;
          default:
            getZOABinProxy(&descriptor, kKnownFirst, kKnownSecond, version, &holder);
            break;
        }
        const ZOA::Framework::Bridges::BridgeError error = descriptor.error();
        const bool whole =
            (error.code == 1001 && error.text.compare(0, unknownType.size(), unknownType) == 0) ||
            (error.code == 1004 && error.text.compare(0, wrongVersion.size(), wrongVersion) == 0);
        if (!whole) ++torn;
      }
    });
  }
  for (std::thread& host : hosts) host.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(ProxyFactories, CleanupWithoutARecordStillReleasesTheMessageTables) {
  holdManager();
  descriptor.bridgeData = nullptr;
  cleanup(&descriptor);
  EXPECT_TRUE(MessageTableManagerHolder::instance().empty());
}

// The record as initialisation publishes it: owned by the descriptor's share alone.
ThriftRpcBridgeData* publish(BridgeDescriptor& descriptor, std::weak_ptr<ThriftRpcBridgeData>* watch) {
  auto bridge = std::make_shared<ThriftRpcBridgeData>();
  bridge->published = bridge;
  *watch = bridge;
  descriptor.bridgeData = bridge.get();
  return bridge.get();
}

TEST_F(ProxyFactories, CleanupFreesTheRecordOnce) {
  std::weak_ptr<ThriftRpcBridgeData> record;
  publish(descriptor, &record);
  cleanup(&descriptor);  // the sanitizer build proves the record is freed
  EXPECT_TRUE(record.expired());
  EXPECT_EQ(nullptr, descriptor.bridgeData);
  cleanup(&descriptor);  // a repeated cleanup finds nothing left to free
}

// What a proxy or stub that outlives cleanup keeps: the record, through its own share,
// and the count of live objects, which no longer reaches the host's configuration (the
// host may free it once cleanup has returned).
TEST_F(ProxyFactories, CleanupLeavesTheRecordToItsProxiesAndLetsGoOfTheConfiguration) {
  ZOA::Framework::Bridges::BridgeConfig config;
  std::weak_ptr<ThriftRpcBridgeData> record;
  ThriftRpcBridgeData* bridge = publish(descriptor, &record);
  bridge->config.attach(&config);
  bridge->config.countObjects(1);
  std::shared_ptr<ThriftRpcBridgeData> proxyShare = shareOf(bridge);
  ASSERT_TRUE(proxyShare);
  EXPECT_EQ(1, config.objectCount.load());

  cleanup(&descriptor);
  EXPECT_EQ(nullptr, descriptor.bridgeData);
  EXPECT_FALSE(record.expired()) << "a proxy still holds the record";
  EXPECT_FALSE(proxyShare->config.attachedTo(&config));
  proxyShare->config.countObjects(-1);  // the proxy goes after cleanup
  EXPECT_EQ(1, config.objectCount.load()) << "the host's counter is left as cleanup found it";
  EXPECT_EQ(0, proxyShare->config.objectCount()) << "the trace lines still count";
  proxyShare.reset();
  EXPECT_TRUE(record.expired()) << "the last share frees the record";
}

TEST_F(ProxyFactories, KernelEventsAlwaysAnswerZero) {
  holdManager();
  BridgeEvent unknown;
  unknown.code = 4;
  EXPECT_EQ(0, kernelEvent(nullptr, &unknown));
  EXPECT_FALSE(MessageTableManagerHolder::instance().empty()) << "code 4 must do nothing";

  BridgeEvent stopServers;
  stopServers.code = 1;
  EXPECT_EQ(0, kernelEvent(nullptr, &stopServers));
  EXPECT_FALSE(MessageTableManagerHolder::instance().empty()) << "code 1 only stops the servers";

  BridgeEvent dropTables;
  dropTables.code = 2;
  EXPECT_EQ(0, kernelEvent(nullptr, &dropTables));
  EXPECT_TRUE(MessageTableManagerHolder::instance().empty());

  EXPECT_EQ(0, kernelEvent(nullptr, nullptr));
}

}  // namespace
