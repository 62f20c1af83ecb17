// The sample calculator in a zoahost child, called through a proxy that the test process's
// bridge made from the child's reference text: every method, out parameters with and
// without an address, inout, a declared exception raised remotely, and method indexes
// that the proxy refuses before anything is sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"
#include "remote/RaisedException.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"

namespace {

using zoatest::RaisedException;
using zoatest::RemoteBridge;
using zoatest::ServingHost;

// These values are passed to invoke as method indexes, so they must keep the order of the methods
// in the Demo.ICalculator type. kMethodCount is no method but the first index past them, which the
// refusal test uses.
enum CalculatorMethod : int32_t {
  kAdd = 0,
  kDivide = 1,
  kScale = 2,
  kConcat = 3,
  kSum = 4,
  kDigits = 5,
  kCentroid = 6,
  kGetImplName = 7,
  kMethodCount = 8,
};

// Laid over the elements of Demo.Points and over centroid's return space, so its members must
// match the remote structure's in order and type.
struct Point {
  double x;
  double y;
};

// The type cache holds its type codes until the process ends.
ZOA::ZOATypeCode_20_0* type(const char* name) { return ZOA::getCachedTypeCode_20_0(name, false).get(); }

// Skips the ten characters of the marker: "x__Thrift__abc" gives "abc". A text without the marker
// gives an empty string.
std::string porText(const std::string& reference) {
  const size_t at = reference.find("__Thrift__");
  return at == std::string::npos ? std::string() : reference.substr(at + 10);
}

// Each test gets a fixture, and so a child and a proxy, of its own; the bridge is the one object
// shared by all tests of the process.
class CalculatorProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ("", bridge.failure());
    ASSERT_TRUE(host.ready()) << host.output();
    ASSERT_EQ(1u, host.references().size()) << host.output();
    // The lookup needs Demo.ICalculator in the type cache. RemoteBridge loads it when first
    // constructed; without the type, proxy answers an empty reference.
    calculator = bridge.proxy("Demo.ICalculator", host.reference(0));
    ASSERT_TRUE(calculator);
  }

  // The child's line for an invocation of `method` through this proxy's reference.
  std::string invokedLine(const char* method) const {
    // The text carries no process id, because traced puts the child's "pid[...] " prefix in front
    // before it counts.
    return "BridgeServerHandler::invoke(" + porText(host.reference(0)) + ")->" + method + "(...)";
  }

  RemoteBridge& bridge = RemoteBridge::instance();
  // Declared before the proxy and therefore destroyed after it: a reference still held when a test
  // ends is released before the child is killed.
  ServingHost host{{"--export", "calc"}};
  ZOA::Component::ObjectRef calculator;
  ZOAExceptionRecord exception{};
};

TEST_F(CalculatorProxy, EveryMethodAnswersThroughTheProxy) {
  {
    int32_t a = 2, b = 40, sum = 0;
    void* args[] = {&a, &b};
    calculator.invoke(kAdd, args, &sum, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    EXPECT_EQ(42, sum);
  }
  {
    int32_t dividend = 17, divisor = 5, remainder = -1, quotient = 0;
    void* args[] = {&dividend, &divisor, &remainder};
    calculator.invoke(kDivide, args, &quotient, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    EXPECT_EQ(3, quotient);
    EXPECT_EQ(2, remainder);
    EXPECT_EQ(&remainder, args[2]) << "a given address stays the argument's";
  }
  {
    double value = 1.5, factor = 4;
    void* args[] = {&value, &factor};
    // scale returns nothing, hence the null return space. Its result comes back through the first
    // argument, 1.5 * 4 = 6.0, while the factor must stay as it was.
    calculator.invoke(kScale, args, nullptr, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    EXPECT_EQ(6.0, value);
    EXPECT_EQ(4.0, factor);
  }
  {
    ZOAString left{}, right{}, joined{};
    ZOA::Values::setString(left, "ab");
    ZOA::Values::setString(right, "cd");
    void* args[] = {&left, &right};
    calculator.invoke(kConcat, args, &joined, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    EXPECT_EQ("abcd", ZOA::Values::getString(joined));
    EXPECT_EQ("ab", ZOA::Values::getString(left));
    // The inputs remain the caller's after the call, so their texts are destroyed here together
    // with the returned one.
    for (ZOAString* s : {&left, &right, &joined}) ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), s);
  }
  {
    ZOA::ZOATypeCode_20_0* numbers = type("Demo.Numbers");
    ZOASequence values{};
    // Allocation and element access take the element type, whereas the destroy call below takes
    // the sequence type itself.
    ZOA::Values::allocSequence(values, numbers->getContentType(), 3);
    // 1 + 2 - 1000000003 = -1000000000, a sum that shows the sign and a large magnitude surviving
    // the trip.
    const int32_t items[] = {1, 2, -3 - 1000000000};
    for (int32_t i = 0; i < 3; ++i) ZOA::Values::element<int32_t>(values, numbers->getContentType(), i) = items[i];
    int64_t total = 0;
    void* args[] = {&values};
    calculator.invoke(kSum, args, &total, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    EXPECT_EQ(-1000000000, total);
    ZOA_DestroyBinary(numbers, &values);
  }
  {
    ZOA::ZOATypeCode_20_0* numbers = type("Demo.Numbers");
    uint32_t number = 4093;
    // Starts zeroed because the call fills in the sequence; the caller then owns it and destroys
    // it. 4093 must come back as 4, 0, 9, 3, with the inner zero kept.
    ZOASequence digits{};
    void* args[] = {&number};
    calculator.invoke(kDigits, args, &digits, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    std::vector<int32_t> got;
    for (int32_t i = 0; i < digits.count; ++i) {
      got.push_back(ZOA::Values::element<int32_t>(digits, numbers->getContentType(), i));
    }
    EXPECT_EQ((std::vector<int32_t>{4, 0, 9, 3}), got);
    ZOA_DestroyBinary(numbers, &digits);
  }
  {
    ZOA::ZOATypeCode_20_0* points = type("Demo.Points");
    ZOASequence corners{};
    ZOA::Values::allocSequence(corners, points->getContentType(), 2);
    ZOA::Values::element<Point>(corners, points->getContentType(), 0) = Point{0, 0};
    ZOA::Values::element<Point>(corners, points->getContentType(), 1) = Point{3, -5};
    // Starts at values that differ from the expected mean, (0 + 3) / 2 = 1.5 and (0 - 5) / 2 =
    // -2.5, so an unwritten return space would fail the checks.
    Point centre{-1, -1};
    void* args[] = {&corners};
    calculator.invoke(kCentroid, args, &centre, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    EXPECT_EQ(1.5, centre.x);
    EXPECT_EQ(-2.5, centre.y);
    ZOA_DestroyBinary(points, &corners);
  }
  {
    ZOAString name{};
    calculator.invoke(kGetImplName, nullptr, &name, &exception);
    EXPECT_FALSE(RaisedException::take(exception).raised);
    EXPECT_EQ("Calculator:1.0", ZOA::Values::getString(name));
    ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &name);
  }
  // The proxy's remote reference has to be given back before the child is told to stop. Without
  // the wait, the stop could overtake the release and the object count would prove nothing. A
  // missing stop line gives -1, which fails the check for 0 as well.
  calculator.reset();
  ASSERT_TRUE(host.waitForReceived("releaseReference", 1)) << host.output();
  EXPECT_EQ(0, host.stop().objectCount) << host.output();
  // Each method reached the calculator exactly once, as the method the proxy was asked for.
  for (const char* method : {"add", "divide", "scale", "concat", "sum", "digits", "centroid", "getImplName"}) {
    EXPECT_EQ(1u, host.traced(invokedLine(method))) << method << "\n" << host.output();
  }
  // One line for each of the eight names and eight in total together rule out any additional
  // invocation.
  EXPECT_EQ(8u, host.received("invoke")) << host.output();
}

// The proxy places an out value that comes without an address in a new zero-filled block
// of the type's size plus one byte from the general heap; the caller owns it and frees
// it with free(). Regression: the block came from the host allocator, so a caller that
// freed it with free() aborted ("double free or corruption").
TEST_F(CalculatorProxy, OutParameterWithoutAnAddressGetsANewBlockTheCallerOwns) {
  const int64_t blocksBefore = ZOA::Memory::liveBlocks();
  int32_t dividend = 23, divisor = 7, quotient = 0;
  void* args[] = {&dividend, &divisor, nullptr};
  calculator.invoke(kDivide, args, &quotient, &exception);
  EXPECT_FALSE(RaisedException::take(exception).raised);
  EXPECT_EQ(3, quotient);
  ASSERT_NE(nullptr, args[2]);
  EXPECT_EQ(2, *static_cast<int32_t*>(args[2]));
  EXPECT_EQ(0, static_cast<unsigned char*>(args[2])[4]) << "the byte past the value is zero too";
  EXPECT_EQ(blocksBefore, ZOA::Memory::liveBlocks()) << "the block is not the host allocator's";
  ZOA_DestroyBinary(type("Int32"), args[2]);
  std::free(args[2]);
}

// A declared exception raised by the remote method is the call's whole answer: the
// record holds it, the out argument and the return space keep what they held.
TEST_F(CalculatorProxy, RaisedExceptionFillsTheRecordAndLeavesTheOutputsAlone) {
  {
    // 99 and -5 are marks that no answer would produce here, so any write to the outputs shows.
    int32_t dividend = 7, divisor = 0, remainder = 99, quotient = -5;
    void* args[] = {&dividend, &divisor, &remainder};
    calculator.invoke(kDivide, args, &quotient, &exception);
    ASSERT_TRUE(ZOA::Values::isRaised(exception));
    // The declared member is read straight from the record before take receives it. Its 7 is the
    // dividend, so the exception's own data crossed the connection too.
    EXPECT_EQ(7, ZOA::Values::classMember<int32_t>(exception, "operand"));
    const RaisedException raised = RaisedException::take(exception);
    EXPECT_EQ("Demo.CalcError", raised.typeName);
    EXPECT_EQ("division by zero", raised.text);
    EXPECT_EQ(99, remainder);
    EXPECT_EQ(-5, quotient);
  }
  {
    // A zeroed sequence has no elements, which makes centroid raise. Nothing was allocated for it,
    // so nothing is destroyed afterwards.
    ZOASequence none{};
    Point centre{8, 9};
    void* args[] = {&none};
    calculator.invoke(kCentroid, args, &centre, &exception);
    const RaisedException raised = RaisedException::take(exception);
    EXPECT_EQ("Demo.CalcError", raised.typeName);
    EXPECT_EQ("no points", raised.text);
    EXPECT_EQ(8, centre.x);
    EXPECT_EQ(9, centre.y);
  }
  // The proxy itself did not fail: its next call works.
  int32_t a = 1, b = 2, sum = 0;
  void* args[] = {&a, &b};
  calculator.invoke(kAdd, args, &sum, &exception);
  EXPECT_FALSE(RaisedException::take(exception).raised);
  EXPECT_EQ(3, sum);
}

TEST_F(CalculatorProxy, MethodIndexOutsideTheInterfaceIsRefusedBeforeAnythingIsSent) {
  // The two indexes just outside the valid range 0 to 7, one on either side.
  for (const int32_t index : {-1, static_cast<int32_t>(kMethodCount)}) {
    int32_t a = 1, b = 2, untouched = 77;
    void* args[] = {&a, &b};
    calculator.invoke(index, args, &untouched, &exception);
    const RaisedException raised = RaisedException::take(exception);
    EXPECT_EQ(zoatest::kSystemExceptionName, raised.typeName) << index;
    EXPECT_EQ(zoatest::kBridgeErrorCode, raised.code) << index;
    EXPECT_EQ("ThriftRpc Bridge: Invalid method index specified in ZOABinary invoke call", raised.text) << index;
    EXPECT_EQ(77, untouched) << index;
  }
  int32_t a = 1, b = 2, sum = 0;
  void* args[] = {&a, &b};
  calculator.invoke(kAdd, args, &sum, &exception);
  EXPECT_EQ(3, sum);
  calculator.reset();
  // Stopping waits for the child's exit, so the count below is taken from its finished output: one
  // invoke for the add, none for the two refused indexes.
  host.stop();
  EXPECT_EQ(1u, host.received("invoke")) << "only the valid call reached the child\n" << host.output();
}

}  // namespace
