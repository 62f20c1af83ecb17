// Sequences and arrays of numbers large enough to travel from their own memory (the
// blob's writer lends their blocks instead of copying them), both ways, through a proxy
// of the test process's bridge to an echo servant in a zoahost child: every value comes
// back whole, whatever side of the loan threshold it lies on, the values the stub lent
// from live until its reply is sent (a sanitizer in the child would report otherwise),
// and nothing is left allocated on the caller's side.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Marshal/OutgoingBlob.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"
#include "remote/RaisedException.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"
#include "support/ScratchDir.h"

namespace {

using namespace zoatest;
using ZOA::Framework::Remoting::ThriftRpc::OutgoingBlob;

constexpr const char* kLargeInterface = "RemoteTest.ILarge";
constexpr int32_t kBlockLength = 40000;  // 160,000 bytes of Int32: lent
constexpr const char* kLargeTypes = R"(<types>
  <sequence name="RemoteTest.Reals" of="Real64"/>
  <sequence name="RemoteTest.Bytes" of="Int8"/>
  <array name="RemoteTest.Block" of="Int32" length="40000"/>
  <array name="RemoteTest.RealBlock" of="Real64" length="20000"/>
  <interface name="RemoteTest.ILarge">
    <method name="reals" returns="RemoteTest.Reals">
      <param name="values" type="RemoteTest.Reals"/>
    </method>
    <method name="block" returns="RemoteTest.Block">
      <param name="values" type="RemoteTest.Block"/>
    </method>
    <method name="both">
      <param name="values" type="RemoteTest.Reals" dir="inout"/>
      <param name="copy" type="RemoteTest.Reals" dir="out"/>
      <param name="bytes" type="RemoteTest.Bytes" dir="inout"/>
    </method>
    <method name="realBlock" returns="RemoteTest.RealBlock">
      <param name="values" type="RemoteTest.RealBlock"/>
    </method>
    <method name="shiftedRealBlock" returns="RemoteTest.RealBlock">
      <param name="pad" type="ZOA.Int8"/>
      <param name="values" type="RemoteTest.RealBlock"/>
    </method>
  </interface>
</types>)";
enum LargeMethod : int32_t { kReals = 0, kBlock = 1, kBoth = 2, kRealBlock = 3, kShiftedRealBlock = 4 };
constexpr int32_t kRealBlockLength = 20000;

ZOA::TypeCodeRef typeNamed(const char* name) { return ZOA::getCachedTypeCode_20_0(name, false); }

double realAt(size_t i) { return static_cast<double>(i) * 0.5 - 3.0; }

void fillReals(ZOASequence& sequence, size_t count) {
  auto* data = static_cast<double*>(ZOA::Values::allocSequence(sequence, typeNamed("ZOA.Real64").get(),
                                                               static_cast<int32_t>(count)));
  for (size_t i = 0; i < count; ++i) data[i] = realAt(i);
}

bool realsIntact(const ZOASequence& sequence, size_t count) {
  if (static_cast<size_t>(sequence.count) != count) return false;
  const auto* data = static_cast<const double*>(sequence.data);
  for (size_t i = 0; i < count; ++i) {
    if (data[i] != realAt(i)) return false;
  }
  return true;
}

class LargeValues : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ("", bridge.failure());
    ASSERT_TRUE(host.ready()) << host.output();
    large = bridge.proxy(kLargeInterface, host.reference(0));
    ASSERT_TRUE(large);
  }

  static std::string typesFile(const ScratchDir& scratch) {
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(kLargeTypes, true, nullptr);
    return scratch.file("large.xml", kLargeTypes);
  }

  RemoteBridge& bridge = RemoteBridge::instance();
  ScratchDir scratch;
  ServingHost host{{"--types", typesFile(scratch), "--export", std::string("echo:") + kLargeInterface}};
  ZOA::Component::ObjectRef large;
};

TEST_F(LargeValues, SequencesOnEitherSideOfTheLoanThresholdComeBackWhole) {
  const size_t threshold = OutgoingBlob::kMinLoan / sizeof(double);
  const ZOA::TypeCodeRef reals = typeNamed("RemoteTest.Reals");
  for (size_t count : {size_t{0}, size_t{1}, threshold - 1, threshold, threshold + 1, size_t{1} << 20}) {
    SCOPED_TRACE(count);
    const int64_t blocksBefore = ZOA::Memory::liveBlocks();
    {
      ZOA::Values::OwnedValue values(reals);
      ZOA::Values::OwnedValue back(reals);
      fillReals(values.as<ZOASequence>(), count);
      void* args[] = {values.get()};
      ZOAExceptionRecord exception{};
      large.invoke(kReals, args, back.get(), &exception);
      ASSERT_FALSE(RaisedException::take(exception).raised);
      EXPECT_TRUE(realsIntact(back.as<ZOASequence>(), count));
      EXPECT_TRUE(realsIntact(values.as<ZOASequence>(), count)) << "the input was changed";
    }
    EXPECT_EQ(blocksBefore, ZOA::Memory::liveBlocks());
  }
}

TEST_F(LargeValues, AnArrayComesBackWhole) {
  const ZOA::TypeCodeRef block = typeNamed("RemoteTest.Block");
  ZOA::Values::OwnedValue values(block);
  ZOA::Values::OwnedValue back(block);
  auto* in = static_cast<int32_t*>(values.get());
  for (int32_t i = 0; i < kBlockLength; ++i) in[i] = i * 7 - 11;
  void* args[] = {values.get()};
  ZOAExceptionRecord exception{};
  large.invoke(kBlock, args, back.get(), &exception);
  ASSERT_FALSE(RaisedException::take(exception).raised);
  EXPECT_EQ(0, std::memcmp(values.get(), back.get(), sizeof(int32_t) * kBlockLength));
}

// An array of Real64 that the stub's servant reads where it lies in the received blob
// (its bytes there are its memory, at an aligned place) and the same array one byte
// further on, which is copied out of the blob: both reach the servant whole.
TEST_F(LargeValues, ARealArrayReadInPlaceOrCopiedComesBackWhole) {
  const ZOA::TypeCodeRef block = typeNamed("RemoteTest.RealBlock");
  ZOA::Values::OwnedValue values(block);
  auto* in = static_cast<double*>(values.get());
  for (int32_t i = 0; i < kRealBlockLength; ++i) in[i] = realAt(static_cast<size_t>(i));
  int8_t pad = 5;
  for (int32_t method : {kRealBlock, kShiftedRealBlock, kRealBlock}) {
    SCOPED_TRACE(method);
    const int64_t blocksBefore = ZOA::Memory::liveBlocks();
    {
      ZOA::Values::OwnedValue back(block);
      void* alone[] = {values.get()};
      void* shifted[] = {&pad, values.get()};
      ZOAExceptionRecord exception{};
      large.invoke(method, method == kRealBlock ? alone : shifted, back.get(), &exception);
      ASSERT_FALSE(RaisedException::take(exception).raised);
      EXPECT_EQ(0, std::memcmp(values.get(), back.get(), sizeof(double) * kRealBlockLength));
    }
    EXPECT_EQ(blocksBefore, ZOA::Memory::liveBlocks());
  }
}

// Outputs that lend and outputs that are copied, side by side in one reply: an inout
// sequence, an out copy of it and a sequence of a kind that is always copied.
TEST_F(LargeValues, LentAndCopiedOutputsShareOneReply) {
  const size_t count = 100000;
  const ZOA::TypeCodeRef reals = typeNamed("RemoteTest.Reals");
  const ZOA::TypeCodeRef bytes = typeNamed("RemoteTest.Bytes");
  ZOA::Values::OwnedValue values(reals);
  ZOA::Values::OwnedValue text(bytes);
  fillReals(values.as<ZOASequence>(), count);
  auto* in = static_cast<int8_t*>(ZOA::Values::allocSequence(text.as<ZOASequence>(), typeNamed("ZOA.Int8").get(),
                                                            200000));
  for (int32_t i = 0; i < 200000; ++i) in[i] = static_cast<int8_t>(i % 251);
  void* args[] = {values.get(), nullptr, text.get()};
  ZOAExceptionRecord exception{};
  large.invoke(kBoth, args, nullptr, &exception);
  ASSERT_FALSE(RaisedException::take(exception).raised);
  EXPECT_TRUE(realsIntact(values.as<ZOASequence>(), count));
  ASSERT_NE(nullptr, args[1]);
  EXPECT_TRUE(realsIntact(*static_cast<ZOASequence*>(args[1]), count));
  const auto& back = text.as<ZOASequence>();
  ASSERT_EQ(200000, back.count);
  bool same = true;
  for (int32_t i = 0; i < 200000; ++i) same = same && static_cast<const int8_t*>(back.data)[i] == static_cast<int8_t>(i % 251);
  EXPECT_TRUE(same);
  ZOA_DestroyBinary(reals.get(), args[1]);
  std::free(args[1]);
}

}  // namespace
