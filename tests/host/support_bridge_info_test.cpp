// BridgeInfo statistics slots and BridgeSupport::getProcessID.
#include "ZOA/Framework/Bridges/BridgeInfo.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <vector>

#include "ZOA/HostResultCodes.h"
#include "ZOA/ZOAException_20.h"

namespace {

using ZOA::Framework::Bridges::BridgeInfo;

// The same key gives the same slot again, and different keys give different slots.
TEST(BridgeInfo, SlotsByKeyCountIndependently) {
  BridgeInfo& info = BridgeInfo::getBridgeInfo();
  EXPECT_EQ(&info, &BridgeInfo::getBridgeInfo());
  int32_t a = info.getBridgeStatIndex("SupportTest.A");
  int32_t b = info.getBridgeStatIndex("SupportTest.B");
  EXPECT_NE(a, b);
  EXPECT_EQ(info.getBridgeStatIndex("SupportTest.A"), a);
  // BridgeInfo lives as long as the process and its counters are not reset here, so the checks for
  // a compare with values read beforehand.
  int64_t calls = info.callCount(a);
  int64_t proxies = info.proxyCount(a);
  info.incrCallCount(a);
  info.incrCallCount(a);
  info.incrProxyCount(a);
  EXPECT_EQ(info.callCount(a), calls + 2);
  EXPECT_EQ(info.proxyCount(a), proxies + 1);
  // The absolute 0 holds only while no other code in this program counts under the key
  // SupportTest.B.
  EXPECT_EQ(info.callCount(b), 0);
  EXPECT_EQ(info.proxyCount(b), 0);
}

TEST(BridgeInfo, IndexNotHandedOutIsRejected) {
  BridgeInfo& info = BridgeInfo::getBridgeInfo();
  // Covers a negative index as well as ones too high; the message repeats the index, as in "no
  // statistics slot -1".
  for (int32_t bad : {-1, 64, 1 << 30}) {
    try {
      info.incrCallCount(bad);
      ADD_FAILURE() << "accepted index " << bad;
    } catch (const ZOA::ZOASystemException_20& e) {
      EXPECT_EQ(e.getCode(), ZOA::HostCodes::kInvalidArgument);
      EXPECT_EQ(e.getText(), "BridgeInfo::incrCallCount: no statistics slot " + std::to_string(bad));
    }
  }
}

TEST(BridgeInfo, ConcurrentCountsAreExact) {
  BridgeInfo& info = BridgeInfo::getBridgeInfo();
  // The slot is fetched once before the threads start, so they compete only on the counters.
  int32_t index = info.getBridgeStatIndex("SupportTest.Concurrent");
  constexpr int kThreads = 8;
  constexpr int kCounts = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCounts; ++i) {
        info.incrCallCount(index);
        // Even values of i only, which is half of the 20000 rounds.
        if (i % 2 == 0) info.incrProxyCount(index);
      }
    });
  }
  for (auto& th : threads) th.join();
  // 8 threads times 20000 rounds give 160000 calls and 80000 proxies. A single lost update would
  // make the numbers differ, so the increments have to be atomic or locked.
  EXPECT_EQ(info.callCount(index), int64_t{kThreads} * kCounts);
  EXPECT_EQ(info.proxyCount(index), int64_t{kThreads} * kCounts / 2);
}

TEST(BridgeSupport, ProcessIdIsTheOperatingSystemId) {
  EXPECT_EQ(ZOA::Framework::Bridges::BridgeSupport::getProcessID(), static_cast<int64_t>(::getpid()));
}

}  // namespace
