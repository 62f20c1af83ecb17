// The figures line of the test process's bridge, asked for with the kernel event while it
// calls zoahost children: the proxies it holds, its pooled connections per peer, the
// calls it sent, the exceptions raised on the far side and the connects that failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Frame/FiguresLine.h"
#include "ZOA/Component/ObjectRef.h"
#include "remote/RaisedException.h"
#include "remote/ReferenceText.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"
#include "support/ClosedPort.h"

namespace {

using namespace zoatest;
using Json = nlohmann::json;
namespace FiguresLine = thr::FiguresLine;

// Invoke picks a method by number, so these two must agree with the numbering of
// Demo.ICalculator's methods.
constexpr int32_t kAdd = 0;
constexpr int32_t kDivide = 1;

// The bridge is one instance shared by the whole process, so its counters may already hold what
// other tests did. The tests therefore take figures before and after a step and compare the
// differences, not the totals.
class Figures : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ("", bridge.failure());
  }

  // The figures as the bridge writes them now, through its one way in.
  Json figures() {
    // The mark is taken before the event, so the search below can't pick up a figures line written
    // by an earlier call.
    const size_t mark = bridge.traceMark();
    EXPECT_EQ(0, bridge.kernelEvent(FiguresLine::kFiguresEvent, 0));
    const std::string line = lineStartingWith(bridge.traceLinesSince(mark), FiguresLine::kFiguresLineHead);
    // Parsing an empty string would throw, so a missing line is recorded as a failure and an empty
    // object returned. ASSERT can't be used here because it needs a function returning void.
    if (line.empty()) {
      ADD_FAILURE() << "no figures line";
      return Json::object();
    }
    return Json::parse(line.substr(std::string(FiguresLine::kFiguresLineHead).size()));
  }

  // Gives a copy of the peer's pool entry, or a null value when the pool has none under that key;
  // callers check is_null for this.
  static Json peerOf(const Json& figures, const std::string& key) {
    for (const Json& peer : figures["pool"]["byPeer"]) {
      if (peer["peer"] == key) return peer;
    }
    return Json();
  }

  RemoteBridge& bridge = RemoteBridge::instance();
};

TEST_F(Figures, ShowTheProxiesThePoolAndTheCallsOfACaller) {
  ServingHost peer({"--export", "calc"});
  ASSERT_TRUE(peer.ready()) << peer.output();
  const std::string key = poolKey(porOf(peer.reference(0)));
  const Json before = figures();
  // No entry may exist yet for the new child, so the one found later comes from this test's own
  // calls.
  ASSERT_TRUE(peerOf(before, key).is_null()) << before.dump();

  ZOA::Component::ObjectRef calculator = bridge.proxy("Demo.ICalculator", peer.reference(0));
  ASSERT_TRUE(calculator);
  ZOAExceptionRecord exception{};
  int32_t a = 2, b = 3, sum = 0;
  void* addArgs[] = {&a, &b};
  calculator.invoke(kAdd, addArgs, &sum, &exception);
  EXPECT_FALSE(RaisedException::take(exception).raised);
  int32_t dividend = 7, divisor = 0, remainder = 0, quotient = 0;
  void* divideArgs[] = {&dividend, &divisor, &remainder};
  calculator.invoke(kDivide, divideArgs, &quotient, &exception);
  EXPECT_TRUE(RaisedException::take(exception).raised) << "divide by 0 raises Demo.CalcError";

  const Json during = figures();
  // Read as signed, so a drop in the count would show as a negative difference instead of wrapping
  // round.
  EXPECT_EQ(during["proxies"].get<int64_t>() - before["proxies"].get<int64_t>(), 1) << during.dump();
  // The proxy's addReference, add and divide, each on the one pooled connection, which is
  // idle between them.
  EXPECT_EQ(during["calls"]["out"].get<uint64_t>() - before["calls"]["out"].get<uint64_t>(), 3u) << during.dump();
  EXPECT_EQ(during["calls"]["raisedOut"].get<uint64_t>() - before["calls"]["raisedOut"].get<uint64_t>(), 1u);
  EXPECT_EQ(during["failuresOut"], before["failuresOut"]) << "a raised exception is the call's answer, no failure";
  const Json pooled = peerOf(during, key);
  ASSERT_FALSE(pooled.is_null()) << during.dump();
  EXPECT_EQ(pooled["open"], 1) << during.dump();
  EXPECT_EQ(pooled["idle"], 1) << during.dump();

  // The proxy must go before the last figures are taken: its release is itself an outgoing call,
  // the fourth since the first figures.
  calculator.reset();
  const Json after = figures();
  EXPECT_EQ(after["proxies"], before["proxies"]) << after.dump();
  EXPECT_EQ(after["calls"]["out"].get<uint64_t>() - during["calls"]["out"].get<uint64_t>(), 1u)
      << "the release of the proxy's reference";
}

TEST_F(Figures, CountAConnectThatFailedUnderItsKind) {
  ClosedPort closed;
  ASSERT_NE(0, closed.port());
  // No host exports this object, so the reference is put together by hand and points at the closed
  // port.
  thr::ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = closed.port();
  por.serverInfo.attributes = {{"kid", "0x000000ac"}, {"name", "tbs_u"}, {"pid", "00001"},
                               {"sec", "U"},          {"sst", "000000000001"}};
  por.reference = "00000000DEADBEEF";
  const Json before = figures();
  {
    // The inner block destroys the handle before the next figures, so that the failed release is
    // counted too.
    ZOA::Component::ObjectRef calculator =
        bridge.proxy("Demo.ICalculator", "1 1__Thrift__" + thr::ThriftServerUtil::porToString(por));
    // A proxy is handed out even though the endpoint refuses the connect; the caller first learns
    // of it from the call's exception.
    ASSERT_TRUE(calculator);
    ZOAExceptionRecord exception{};
    int32_t a = 2, b = 3, sum = 0;
    void* args[] = {&a, &b};
    calculator.invoke(kAdd, args, &sum, &exception);
    EXPECT_TRUE(RaisedException::take(exception).raised);
  }
  const Json after = figures();
  // The reference, the call and the release each tried to connect.
  EXPECT_EQ(after["failuresOut"]["couldNotConnect"].get<uint64_t>() -
                before["failuresOut"]["couldNotConnect"].get<uint64_t>(),
            3u)
      << after.dump();
  // Each refused connect counts under one kind only, so the transport count must stay as it was.
  EXPECT_EQ(after["failuresOut"]["transport"], before["failuresOut"]["transport"]);
  EXPECT_TRUE(peerOf(after, poolKey(por)).is_null()) << "a refusing endpoint leaves no pool: " << after.dump();
}

}  // namespace
