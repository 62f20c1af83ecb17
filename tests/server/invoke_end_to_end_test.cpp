// Incoming invocation end to end: a peer built on the generated client calls a local
// component through this process's bridge server, with blobs written out byte by byte.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "ZOA/Services/GeneralRemotingRemoteService.h"
#include "server/RpcProxyTestSupport.h"

namespace {

using namespace zoatest;

// "07 00 00 00" -> the four bytes.
std::string bytes(const char* hexText) {
  // Digits pair up across whatever stands between them, so the spacing in the literals is only for
  // reading. Anything but 0-9 and a-f is skipped, capital letters included, and an odd digit left
  // at the end adds no byte.
  std::string out;
  int digit = -1;
  for (const char* p = hexText; *p; ++p) {
    const char c = *p;
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (digit < 0) {
      digit = v;
    } else {
      // For "4e" the first digit waits as 4, then 4 * 16 + 14 gives 78, the byte 0x4e.
      out += static_cast<char>(digit * 16 + v);
      digit = -1;
    }
  }
  return out;
}

// The exception classes as type codes travel: name, then their self-contained definition.
const std::string kSystemExceptionClass =
    text32("ZOA.ZOASystemException") +
    text32("<types><exception name=\"ZOA.ZOASystemException\" base=\"ZOA.ZOAException\">"
           "<member name=\"code\" type=\"ZOA.Int32\"/></exception></types>");
const std::string kOverdrawnClass =
    text32("InvokeTest.Overdrawn") +
    text32("<types><exception name=\"InvokeTest.Overdrawn\" base=\"ZOA.ZOAException\">"
           "<member name=\"missing\" type=\"ZOA.Int32\"/></exception></types>");
// The nested-exception flag 0, then the system exception's class data: code 2026000000.
const std::string kNoNestedBridgeCode = bytes("00 00 00 00  80 4e c2 78");

// The servers start once for the suite, while each test gets its own bridge data, account, export
// and peer. The peer's reference taken in SetUp is what keeps the exported stub alive during the
// test, and TearDown checks that giving it back undoes everything.
class InvokeEndToEnd : public testing::Test {
 protected:
  // The result is stored because a failure here would not stop the tests; SetUp asserts on it in
  // each one. The initial -1 counts as not started.
  static void SetUpTestSuite() { s_started = startBridgeServers(); }
  static void TearDownTestSuite() { EXPECT_EQ(thr::ThriftServerUtil::getInstance().stopServers(), 0); }

  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ(s_started, 0) << "the bridge servers did not start";
    m_account = std::make_unique<Account>();
    m_export = exportObject(m_bridge.data, "InvokeTest.IAccount", m_account->object.get());
    ASSERT_EQ(m_export.result, 0);
    m_peer = std::make_unique<Peer>();
    m_peer->client->addReference(m_export.por);
    // The baseline is taken last, after the export and the peer have made their own allocations,
    // so that a later difference comes from the call alone.
    m_blocks = ZOA::Memory::liveBlocks();
  }
  void TearDown() override {
    // googletest runs TearDown even when SetUp ended early, and without a peer there is no
    // reference to give back.
    if (!m_peer) return;
    // One addReference in SetUp is matched by this one release, which must be the last. After it
    // the stub is gone, the account is back to the single reference its owner holds, and the
    // bridge counts no objects.
    m_peer->client->releaseReference(m_export.por);
    EXPECT_FALSE(stubOf(m_export.por)) << "the last release must end the stub's life";
    EXPECT_EQ(m_account->references(), 1);
    EXPECT_EQ(m_bridge.config.objectCount.load(), 0);
  }

  // An exception raised by the method comes back as error 1 in the result, so the block count is
  // checked on success and failure alike. It has to be EXPECT, since ASSERT cannot be used in a
  // function that returns a value.
  thr::OutArg call(int32_t method, const std::string& inVals) {
    thr::OutArg out;
    m_peer->client->invoke(out, m_export.por, method, inVals);
    EXPECT_EQ(ZOA::Memory::liveBlocks(), m_blocks) << "host blocks leaked by method " << method;
    return out;
  }

  static int32_t s_started;
  // Members are destroyed in reverse order, so the peer goes before the account, and both go
  // before the bridge data the export was made with.
  TestBridge m_bridge;
  std::unique_ptr<Account> m_account;
  Export m_export;
  std::unique_ptr<Peer> m_peer;
  int64_t m_blocks = 0;
};
int32_t InvokeEndToEnd::s_started = -1;

TEST_F(InvokeEndToEnd, NormalReturnsCarryOutputsInParameterOrderThenTheReturnValue) {
  struct Case {
    const char* what;
    int32_t method;
    std::string in;
    std::string out;
  };
  // Values are packed low byte first with no padding between them: in the third case Int32 3 and
  // Int16 5 go in, and Int16 15, Int32 5 and a two-byte Bool come back. A String is its four-byte
  // length and then its characters, so "Bo" is 2, 42, 6f.
  const Case cases[] = {
      {"no parameters, no return value", kPing, "", ""},
      {"an out parameter, then the Int32 return", kSplit, bytes("07 00 00 00"),
       bytes("03 00 00 00  01 00 00 00")},
      {"inout Int16 read and written again, the out Int32, then the Bool return", kAdjust,
       bytes("03 00 00 00  05 00"), bytes("0f 00  05 00 00 00  01 00")},
      {"a String in, a String back", kGreet, bytes("02 00 00 00 42 6f"),
       bytes("08 00 00 00 68 65 6c 6c 6f 20 42 6f")},
  };
  for (const Case& c : cases) {
    const thr::OutArg out = call(c.method, c.in);
    EXPECT_EQ(out.error, 0) << c.what;
    EXPECT_EQ(hex(out.outVals), hex(c.out)) << c.what;
  }
}

TEST_F(InvokeEndToEnd, RaisedExceptionIsTheOnlyValueSent) {
  const thr::OutArg out = call(kWithdraw, bytes("f4 01 00 00"));  // 500 > the 100 there are
  EXPECT_EQ(out.error, 1);
  // Class, text, no nested exception, the class data (missing = 400); the out value the
  // method had placed is not sent.
  EXPECT_EQ(hex(out.outVals), hex(kOverdrawnClass + bytes("0a 00 00 00") + "not enough" +
                                  bytes("00 00 00 00  90 01 00 00")));
  // The trace is checked only when the stub trace class is on, because the classes may have been
  // fixed before this test ran.
  if (stubTracesOn()) {
    EXPECT_TRUE(traced("RpcProxy::invoke([" + thr::ThriftServerUtil::porToString(m_export.por) +
                       "]InvokeTest.IAccount->withdraw(3) - returned with an exception"));
  }
}

// The text's length prefix 0x51 is 81, the number of characters in the message below, so changing
// the message means changing that byte too.
TEST_F(InvokeEndToEnd, TestHookRaisesTheBridgeTestExceptionWithoutCallingTheObject) {
  const thr::OutArg out = call(kTestHook, "");  // the object would abort
  EXPECT_EQ(out.error, 1);
  EXPECT_EQ(hex(out.outVals),
            hex(kSystemExceptionClass + bytes("51 00 00 00") +
                "ThriftRpc Bridge: Internal bridge error triggered for testing in Thrift::RpcProxy" +
                kNoNestedBridgeCode));
  EXPECT_TRUE(traced(") - Caught internal ZOASystemException - ID=2026000000 Text=ThriftRpc Bridge: "
                     "Internal bridge error triggered for testing in Thrift::RpcProxy"));
}

TEST_F(InvokeEndToEnd, ShortInputEndsInAnExceptionValueNotAThrException) {
  for (const std::string& in : {bytes("07 00"), std::string()}) {
    const thr::OutArg out = call(kSplit, in);  // needs four bytes
    EXPECT_EQ(out.error, 1);
    const std::string& v = out.outVals;
    // This must be an ASSERT: with a shorter value the substr calls below could throw and the
    // unsigned subtraction would wrap to a huge length. Being strict, it also demands a text that
    // is not empty.
    ASSERT_GT(v.size(), kSystemExceptionClass.size() + 4 + kNoNestedBridgeCode.size());
    EXPECT_EQ(hex(v.substr(0, kSystemExceptionClass.size())), hex(kSystemExceptionClass));
    EXPECT_EQ(hex(v.substr(v.size() - kNoNestedBridgeCode.size())), hex(kNoNestedBridgeCode));
    // The wording of the text is left open. What remains after the class, the four length bytes
    // and the fixed tail must be exactly as long as the prefix says.
    const size_t textLength = v.size() - kSystemExceptionClass.size() - 4 - kNoNestedBridgeCode.size();
    EXPECT_EQ(hex(v.substr(kSystemExceptionClass.size(), 4)), hex(le32(static_cast<uint32_t>(textLength))));
  }
}

TEST_F(InvokeEndToEnd, MethodIndexOutsideTheInterfaceIsAnExceptionValue) {
  const thr::OutArg out = call(99, "");
  EXPECT_EQ(out.error, 1);
  const std::string text = "ThriftRpcBridge: method index 99 is not a method of InvokeTest.IAccount (8 methods)";
  EXPECT_EQ(hex(out.outVals), hex(kSystemExceptionClass + text32(text) + kNoNestedBridgeCode));
}

TEST_F(InvokeEndToEnd, TraceLinesOfOneCall) {
  if (!stubTracesOn()) GTEST_SKIP() << "trace classes were fixed before this test could set them";
  call(kSplit, bytes("07 00 00 00"));
  // The stub's address is part of the expected lines; it stays the same because the peer still
  // holds its reference.
  const std::string self =
      thr::RpcProxy::pointerText(stubOf(m_export.por).get());
  const std::string zoapor = thr::ThriftServerUtil::porToString(m_export.por);
  // Each line only has to occur somewhere; their order is not checked. Parameters are numbered
  // from 1 but functions from 0, so split is index 1. Parameter 2 is an out value, so no input
  // line is expected for it.
  for (const std::string& line : {
           "RpcProxy::invoke([" + zoapor + "]InvokeTest.IAccount->split(1)",
           "RpcProxy::invoke(" + self + ") - Convert Thrift inputs to ZOABinary",
           "RpcProxy::invoke(" + self + ") - Parameter 1) ZOA.Int32 value",
           "RpcProxy::invoke(" + self + ") - Input Thrift value for parameter 1 contained 4 octets",
           "RpcProxy::invoke(" + self + ") - Parameter 2) ZOA.Int32 half",
           "RpcProxy(" + self + ") - Perform ZOABinary interface call for function index=1",
           "RpcProxy(" + self + ") - Convert ZOABinary outputs to Thrift",
           "RpcProxy(" + self + ") - Output ZOABinary value for parameter 2 contained 4 octets",
           "RpcProxy(" + self + ") - Destroy the ZOABinary value for parameter 1",
           "RpcProxy(" + self + ") - Destroy the ZOABinary value for parameter 2",
           "RpcProxy(" + self + ") - Return ZOABinary value contained 4 octets",
           "RpcProxy(" + self + ") - Destroy the ZOABinary value for return value",
           "RpcProxy::invoke(" + self + "," + zoapor + ") - Leave invoke",
       }) {
    EXPECT_TRUE(traced(line)) << line << "\n" << tracedLines();
  }
  // The expected text stops at "rSpace=" so that the test does not depend on what follows it.
  EXPECT_TRUE(traced("RpcProxy::invoke(" + self +
                     ") - Allocate space for ZOABinary return value ZOA.Int32 - rSize=4 rSpace="));
}

TEST_F(InvokeEndToEnd, RoutedThroughTheHostWhenItParticipates) {
  auto remoting = ZOA::makeService<ZOA::GeneralRemotingRemoteService>();
  m_bridge.data.remotingRemote = remoting;
  // The switch is made after the export, so the existing stub must pick it up on its next call. An
  // input of 9 comes back as 4 and 1, the same form as a direct call, and the service must have
  // counted exactly one call.
  m_bridge.data.routeViaRemoting = true;
  const thr::OutArg out = call(kSplit, bytes("09 00 00 00"));
  EXPECT_EQ(hex(out.outVals), hex(bytes("04 00 00 00  01 00 00 00")));
  EXPECT_EQ(remoting->routedCallCount(), 1);
  // Both settings are put back before TearDown releases the stub.
  m_bridge.data.routeViaRemoting = false;
  m_bridge.data.remotingRemote.reset();
}

// An object that leaves every out value to its caller and counts its references.
struct LazyObject {
  // The record must stay the first member, because of() turns a pointer to it straight into a
  // pointer to the whole object.
  ZOABinaryObject record{&LazyObject::addRef, &LazyObject::release, &LazyObject::noInterface,
                         &LazyObject::doNothing, 0};
  // The count starts at 1 for the test's own hold. Release only counts down and frees nothing,
  // since the object lives on the stack.
  std::atomic<int32_t> refs{1};
  static LazyObject& of(ZOABinaryObject* self) { return *reinterpret_cast<LazyObject*>(self); }
  static void addRef(ZOABinaryObject* self) { ++of(self).refs; }
  static void release(ZOABinaryObject* self) { --of(self).refs; }
  static int32_t noInterface(ZOABinaryObject*, const ZOAString*, ZOABinaryObject**) { return 1; }
  // Neither the out value nor the exception record is touched, which is the case the test below
  // needs.
  static void doNothing(ZOABinaryObject*, int32_t, void**, void*, ZOAExceptionRecord*) {}
};
static_assert(offsetof(LazyObject, record) == 0, "the record comes first");

TEST_F(InvokeEndToEnd, OutValueTheCalleeLeftEmptyTravelsAsTheEmptyValue) {
  LazyObject lazy;
  const Export e = exportObject(m_bridge.data, "InvokeTest.IPlain", &lazy.record);
  ASSERT_EQ(e.result, 0);
  // One reference is the test's own, the other was taken by the export.
  EXPECT_EQ(lazy.refs.load(), 2);
  m_peer->client->addReference(e.por);
  thr::OutArg out;
  // The client is called directly because call() is tied to the account's export and would compare
  // blocks while this second stub is still alive.
  m_peer->client->invoke(out, e.por, 0, "");
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(hex(out.outVals), hex(bytes("00 00 00 00")));  // an empty String
  // This release has to come before the function ends, as the object is a local. Afterwards the
  // block count must equal the baseline from before this export, so the stub's own blocks are
  // covered as well.
  m_peer->client->releaseReference(e.por);
  EXPECT_EQ(lazy.refs.load(), 1);
  EXPECT_EQ(ZOA::Memory::liveBlocks(), m_blocks);
}

}  // namespace
