// The remote object proxy against this process's own bridge server: calls through its
// invoke operation with every parameter direction, a remote exception, the failures that
// end in the exception record, the reference counts on both sides, interface requests,
// and reference texts that lead back into this process, with proxy optimisation on and
// off.
#include "Client/ZOABinProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Frame/ProxyFactories.h"
#include "Marshal/BlobReader.h"
#include "Server/PorText.h"
#include "server/RpcProxyTestSupport.h"
#include "support/ClosedPort.h"
#include "ZOA/ZOABinary.h"

namespace {

using namespace zoatest;
using thr::RpcProxy;
using thr::ThriftServerUtil;
using thr::ZOABinProxy;
using ZOA::ZOATypeCode_20_0;

ThriftServerUtil& registry() { return ThriftServerUtil::getInstance(); }

// The order of the methods here is their index in invoke calls: ping is 0, Err__Rpc_ZOABinary__ is
// 1 and rename is 2. Tests pass these numbers literally, and index 3 serves as the first one past
// the end, so adding or moving a method means changing those tests too.
const char* hookTypesXml() {
  return R"(<types>
  <interface name="ProxyTest.IHook">
    <method name="ping"/>
    <method name="Err__Rpc_ZOABinary__"/>
    <method name="rename">
      <param name="name" type="String" dir="inout"/>
      <param name="old" type="String" dir="out"/>
    </method>
  </interface>
</types>)";
}

// The function-local static loads the XML on the first call only, and C++ makes that
// initialisation thread-safe. The load has to precede the lookup by name. SetUp calls this before
// it takes its baselines, so what the load allocates is not counted against the first test.
ZOA::TypeCodeRef hookType() {
  static const bool loaded = [] {
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(hookTypesXml(), true, nullptr);
    return true;
  }();
  (void)loaded;
  return ZOA::getCachedTypeCode_20_0("ProxyTest.IHook", false);
}

// What getProxy produced, released by the destructor as its holder would: a new proxy
// gets the holder's first reference here.
class Imported {
 public:
  // The text holder is needed only during getProxy and is freed whatever the result. Result 0
  // means a new proxy that starts with a count of zero, so the first reference is added here.
  // Result -1 means the text led to a local object, which already comes with a reference for the
  // caller; adding another would leave one over after reset().
  Imported(TestBridge& bridge, const std::string& interfaceName, const std::string& text) {
    ZOAReferenceHolder* holder = ZOA::Framework::Bridges::newReferenceHolder(text);
    result = ZOABinProxy::getProxy(&bridge.data, testType(interfaceName), holder, &object);
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    if (result == 0 && object != nullptr) object->addReference(object);
  }
  ~Imported() { reset(); }
  Imported(const Imported&) = delete;
  Imported& operator=(const Imported&) = delete;
  // The member is cleared before the release, so calling reset() in a test and then running the
  // destructor releases the object once. Tests call it early when they need to check what the last
  // release did.
  void reset() {
    ZOABinaryObject* o = object;
    object = nullptr;
    if (o != nullptr) o->releaseReference(o);
  }
  ZOABinProxy* proxy() const { return ZOABinProxy::fromObject(object); }

  int32_t result = -100;
  ZOABinaryObject* object = nullptr;
};

// One call's exception record, destroyed on every path.
struct Record {
  // The record starts zeroed, so isRaised() is false until a call fills it. Whatever the call
  // stores there, including text and an exception value, is given up by the destructor; each call
  // therefore gets a Record of its own.
  ZOAExceptionRecord value{};
  ~Record() { ZOA::Values::clearException(value); }
  bool raised() const { return ZOA::Values::isRaised(value); }
  std::string text() const { return ZOA::Values::getString(value.text); }
  int32_t code() const { return ZOA::Values::systemExceptionCode(value); }
};

// The argument vector is taken by value, so an address the proxy writes into a null slot is lost
// with the copy. A test that needs such an address calls the object's invoke directly with its own
// vector. An empty list is passed on as a null array, which the missing-arguments case relies on.
void invoke(ZOABinaryObject* object, int32_t method, std::vector<void*> args, void* ret, Record& record) {
  object->invoke(object, method, args.empty() ? nullptr : args.data(), ret, &record.value);
}

// Answers -1 when the table has no stub for the reference, which keeps "gone" apart from 0, the
// count of a stub that was exported but that nobody has resolved yet.
int32_t stubRefs(const thr::ZOA_POR& por) {
  const thr::StubRef stub = stubOf(por);
  return stub ? stub->refCount() : -1;
}
// Same convention as stubRefs, for the references held on behalf of a text in transit. The
// downcast is unchecked, so the reference must name a stub that really is an RpcProxy.
int32_t stubHolds(const thr::ZOA_POR& por) {
  const thr::StubRef stub = stubOf(por);
  return stub ? static_cast<RpcProxy&>(*stub).holdCount() : -1;
}

// Each test runs between two snapshots of process-wide state: the live host blocks and the number
// of stubs in the table. Locals of a test body are destroyed before TearDown runs, so Imported and
// Account objects have let go by then; a stub that nobody resolved must be released by the test
// itself.
class ZOABinProxyTest : public testing::Test {
 protected:
  // The variable has to be set before the servers start, since starting them may write the first
  // trace line. The last argument 0 keeps a value already present in the environment, so a run can
  // have other flags; that is why the trace checks ask linesOn() first.
  static void SetUpTestSuite() {
    // Proxy and stub lines; the flags are fixed at the process's first trace line.
    ::setenv("DEBUG_THRIFTBRIDGE", "rp:rn:sp:sn:pc", 0);
    s_started = startBridgeServers();
  }
  static void TearDownTestSuite() { EXPECT_EQ(registry().stopServers(), 0); }

  // The types are loaded before m_blocks is read: their allocations stay for the process and would
  // otherwise look like a leak of the first test. The capture is emptied so that no line of an
  // earlier test can satisfy a trace check.
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ(s_started, 0) << "the bridge servers did not start";
    testType("InvokeTest.IAccount");
    hookType();
    optimized.data.proxyOptimization = true;
    traceCapture().clear();
    m_blocks = ZOA::Memory::liveBlocks();
    m_tableSize = registry().proxyCount();
  }
  // The object counts cover both stubs and proxies, and each bridge has its own, so a proxy left
  // over from either one shows up here even if its stub is already out of the table.
  void TearDown() override {
    EXPECT_EQ(ZOA::Memory::liveBlocks(), m_blocks) << "host blocks leaked";
    EXPECT_EQ(registry().proxyCount(), m_tableSize) << "a stub was left in the table";
    EXPECT_EQ(bridge.config.objectCount.load(), 0);
    EXPECT_EQ(optimized.config.objectCount.load(), 0);
  }

  // Both flags are required because the trace checks mix lines of the proxy with lines of the
  // calls it makes. With either one off, the tests still check results and counts but skip the
  // texts.
  static bool linesOn() { return thr::traceOn(thr::kTraceSp) && thr::traceOn(thr::kTraceSn); }

  static int32_t s_started;
  TestBridge bridge;     // proxy optimisation off
  TestBridge optimized;  // proxy optimisation on
  int64_t m_blocks = 0;
  size_t m_tableSize = 0;
};
int32_t ZOABinProxyTest::s_started = -1;

TEST_F(ZOABinProxyTest, EveryDirectionTravelsAndTheCallerOwnsWhatIsPlaced) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  ASSERT_EQ(e.result, 0);
  Imported imported(bridge, "InvokeTest.IAccount", e.text);
  ASSERT_EQ(imported.result, 0);
  ZOABinaryObject* proxy = imported.object;
  ASSERT_EQ(proxy->bridgeKind, 2);

  {  // in, out at a given address, return value
    int32_t value = 7, half = -1, rest = -1;
    Record record;
    invoke(proxy, kSplit, {&value, &half}, &rest, record);
    EXPECT_FALSE(record.raised()) << record.text();
    EXPECT_EQ(half, 3);
    EXPECT_EQ(rest, 1);
  }
  {  // out with a null address: a new block of size + 1 from the general heap, the
     // caller's from now on
    int32_t value = 9, rest = -1;
    std::vector<void*> args{&value, nullptr};
    Record record;
    proxy->invoke(proxy, kSplit, args.data(), &rest, &record.value);
    EXPECT_FALSE(record.raised()) << record.text();
    ASSERT_NE(args[1], nullptr);
    EXPECT_EQ(*static_cast<int32_t*>(args[1]), 4);
    EXPECT_EQ(ZOA::Memory::liveBlocks(), m_blocks) << "the block is not the host allocator's";
    std::free(args[1]);
  }
  {  // inout comes back in place, out beside it
    int32_t factor = 3, previous = 0;
    int16_t value = 5;
    bool changed = false;
    Record record;
    invoke(proxy, kAdjust, {&factor, &value, &previous}, &changed, record);
    EXPECT_FALSE(record.raised()) << record.text();
    EXPECT_EQ(value, 15);
    EXPECT_EQ(previous, 5);
    EXPECT_TRUE(changed);
  }
  {  // String in, String back; no parameters and no return value
    ZOAString name{0, 0, nullptr};
    ZOA::Values::setString(name, "proxy");
    ZOAString answer{0, 0, nullptr};
    Record record;
    invoke(proxy, kGreet, {&name}, &answer, record);
    EXPECT_FALSE(record.raised()) << record.text();
    EXPECT_EQ(ZOA::Values::getString(answer), "hello proxy");
    ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &name);
    ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &answer);
    Record none;
    invoke(proxy, kPing, {}, nullptr, none);
    EXPECT_FALSE(none.raised()) << none.text();
  }
  if (linesOn()) {
    const std::string self = [&] {
      std::ostringstream s;
      s << static_cast<const void*>(imported.proxy());
      return s.str();
    }();
    const std::string ref = imported.proxy()->handle().text();
    for (const std::string& text : {
             "ZOABinProxy::invokeMethod(" + self + "," + ref +
                 "), name=InvokeTest.IAccount, methodIdx=1, methodName=split, GOC=2",
             "ZOABinProxy::invokeMethod(" + self + ") - Parameter 2) ZOA.Int32 half",
             "ZOABinProxy::invokeMethod(" + self + ") - Input ZOABinary value for parameter 1 contained 4 octets",
             "ZOABinProxy::invokeMethod([" + ref + "]InvokeTest.IAccount->split(1) - invoking remote method",
             "ZOABinProxy::invokeMethod([" + ref + "]InvokeTest.IAccount->split(1) - invoked  remote method",
             "ZOABinProxy::invokeMethod(" + self + ") - after invoke remote method call, err=0",
             "ZOABinProxy::invokeMethod(" + self + ") - Destroy input ZOABinary value for parameter 2",
             "ZOABinProxy::invokeMethod(" + self + ") - Output ZOABinary value for parameter 3 contained 4 octets",
             "ZOABinProxy::invokeMethod(" + self + ") - Process output return value ZOA.Bool",
             "ZOABinProxy::invokeMethod(" + self + ") - Return ZOABinary value contained 2 octets",
             "ZOABinProxy::invokeMethod(" + self + ") - Leave invoke",
         }) {
      EXPECT_TRUE(traced(text)) << text;
    }
  }
}

// Values that own memory: the inout text is destroyed before the new one is read into
// its place, and an out text placed at a null address is the caller's (the fixture's
// live-block check sees any leak).
TEST_F(ZOABinProxyTest, OwnedValuesAreReplacedInPlaceAndPlacedForTheCaller) {
  ZOA::Component::LocalObjectRef hook = ZOA::Component::LocalObjectBuilder("Hook:1")
                                            .implement(hookType())
                                            .on("rename",
                                                [](CallFrame& f) {
                                                  f.setString(1, f.string(0));
                                                  f.setString(0, f.string(0) + " the second");
                                                })
                                            .build();
  const Export e = exportObject(bridge.data, "ProxyTest.IHook", hook.get());
  Imported imported(bridge, "ProxyTest.IHook", e.text);
  ASSERT_EQ(imported.result, 0);
  ZOAString name{0, 0, nullptr};
  ZOA::Values::setString(name, "Henry");
  std::vector<void*> args{&name, nullptr};
  Record record;
  imported.object->invoke(imported.object, 2, args.data(), nullptr, &record.value);
  ASSERT_FALSE(record.raised()) << record.text();
  EXPECT_EQ(ZOA::Values::getString(name), "Henry the second");
  ASSERT_NE(args[1], nullptr);
  EXPECT_EQ(ZOA::Values::getString(*static_cast<ZOAString*>(args[1])), "Henry");
  ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &name);
  ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), args[1]);
  std::free(args[1]);
}

// The exception type and its member arrive intact, not just a text: a withdrawal of 250 is
// answered with missing = 150. The record's type code is compared by address with the one
// registered in this process, so the remote type must have been mapped to the local one.
TEST_F(ZOABinProxyTest, ARemoteExceptionFillsTheRecordAndLeavesTheOutputsAlone) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  Imported imported(bridge, "InvokeTest.IAccount", e.text);
  ASSERT_EQ(imported.result, 0);
  // The values 777 and 888 are markers that no step of the call produces. Finding them unchanged
  // afterwards shows that neither the out parameter nor the return value was touched on the
  // exception path.
  int32_t amount = 250, balance = 777, returned = 888;
  Record record;
  invoke(imported.object, kWithdraw, {&amount, &balance}, &returned, record);
  ASSERT_TRUE(record.raised());
  EXPECT_EQ(record.value.typeCode, testType("InvokeTest.Overdrawn").get());
  EXPECT_EQ(record.text(), "not enough");
  EXPECT_EQ(ZOA::Values::classMember<int32_t>(record.value, "missing"), 150);
  EXPECT_EQ(balance, 777);
  EXPECT_EQ(returned, 888);
  if (linesOn()) {
    std::ostringstream self;
    self << static_cast<const void*>(imported.proxy());
    EXPECT_TRUE(traced("Rpc::ZOABinProxy(" + self.str() + ") - Caught ZOAException"));
    // A call that ends in a remote exception leaves without the "Leave invoke" line. The local
    // failures in the next test do write it, although they fill the record too.
    EXPECT_FALSE(traced("ZOABinProxy::invokeMethod(" + self.str() + ") - Leave invoke"));
  }
}

// Each case fails before anything is sent: the stub traces no invocation.
TEST_F(ZOABinProxyTest, FailuresBeforeSendingEndInTheRecordAndSendNothing) {
  ZOA::Component::LocalObjectRef hook =
      ZOA::Component::LocalObjectBuilder("Hook:1").implement(hookType()).on("ping", [](CallFrame&) {}).build();
  const Export e = exportObject(bridge.data, "ProxyTest.IHook", hook.get());
  ASSERT_EQ(e.result, 0);
  Imported imported(bridge, "ProxyTest.IHook", e.text);
  ASSERT_EQ(imported.result, 0);
  // With three methods the valid indexes are 0 to 2, so -1 and 3 are the nearest values outside on
  // each side. Index 2 is valid but gets no argument array, and index 1 carries the name that
  // triggers the internal error. An empty traceTail means that no trace text is compared for that
  // case.
  struct Case {
    int32_t method;
    std::string text;
    std::string traceTail;
  } cases[] = {
      {-1, "ThriftRpc Bridge: Invalid method index specified in ZOABinary invoke call",
       ", ZOASystemException[2026000000, ThriftRpc Bridge: Invalid method index specified in ZOABinary "
       "invoke call]"},
      {3, "ThriftRpc Bridge: Invalid method index specified in ZOABinary invoke call", ""},
      // A frame without the arguments the method takes would be read through a null address.
      {2, "ThriftRpc Bridge: no argument array given for rename", ""},
      {1, "ThriftRpc Bridge: Internal bridge error triggered for testing in Thrift::ZOABinary proxy",
       ", trigger special internal error for testing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // All the cases share one proxy and therefore one address in the trace, so without emptying
    // the capture a "Leave invoke" line of the previous case would satisfy the check of the next.
    traceCapture().clear();
    Record record;
    invoke(imported.object, c.method, {}, nullptr, record);
    ASSERT_TRUE(record.raised());
    EXPECT_EQ(record.value.typeCode, ZOA::getTC_ZOA_ZOASystemException_20_0());
    EXPECT_EQ(record.text(), c.text);
    EXPECT_EQ(record.code(), 2026000000);
    EXPECT_FALSE(traced("RpcProxy::invoke([")) << "the call reached the stub";
    if (linesOn() && !c.traceTail.empty()) {
      std::ostringstream self;
      self << static_cast<const void*>(imported.proxy());
      EXPECT_TRUE(traced("ZOABinProxy::invokeMethod(" + self.str() + "," + imported.proxy()->handle().text() +
                         "), name=ProxyTest.IHook, methodIdx=" + std::to_string(c.method) +
                         ", methodName=" + (c.method == 1 ? "Err__Rpc_ZOABinary__" : "") + ", GOC=2" +
                         c.traceTail));
      EXPECT_TRUE(traced("ZOABinProxy::invokeMethod(" + self.str() + ") - Leave invoke"));
    }
  }
}

// Local and remote counts are followed separately. The proxy takes one reference at the stub when
// it is built and gives it back when its own count reaches zero, however many local holders came
// and went in between.
TEST_F(ZOABinProxyTest, OneRemoteReferencePerProxyAndTheStubGoesWithTheLastProxy) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  ASSERT_EQ(stubRefs(e.por), 0);
  {
    // Imported is not used here because it adds the first reference at once, and the count of zero
    // straight after getProxy would then be out of reach.
    ZOAReferenceHolder* holder = ZOA::Framework::Bridges::newReferenceHolder(e.text);
    ZOABinaryObject* object = nullptr;
    ASSERT_EQ(ZOABinProxy::getProxy(&bridge.data, testType("InvokeTest.IAccount"), holder, &object), 0);
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    ZOABinProxy* proxy = ZOABinProxy::fromObject(object);
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->refCount(), 0) << "the holder adds the first reference";
    EXPECT_EQ(proxy->originPid(), thr::processId());
    EXPECT_EQ(proxy->originObject(), account.object.get());
    EXPECT_EQ(stubRefs(e.por), 1) << "one addReference for the proxy";
    EXPECT_EQ(bridge.config.objectCount.load(), 2) << "the stub and the proxy";
    // The local count goes 1, 2, 1, and the last release below takes it to 0. Only that one
    // reaches the stub, whose count drops from 1 to 0 and which then leaves the table.
    object->addReference(object);
    object->addReference(object);
    object->releaseReference(object);
    EXPECT_EQ(stubRefs(e.por), 1) << "local counts stay local";
    object->releaseReference(object);
  }
  EXPECT_FALSE(stubOf(e.por)) << "the last proxy's releaseReference ended the stub";
  EXPECT_EQ(account.references(), 1);
}

// Two ways for a reference to lead nowhere: a port with no listener, and a working server that has
// no stub under the key. Both give the same record text, so a caller cannot tell them apart from
// the record alone.
TEST_F(ZOABinProxyTest, UnreachablePeersAndUnknownKeysEndInTheRecord) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  ClosedPort closed;
  thr::ZOA_POR unreachable = e.por;
  unreachable.serverInfo.ep.port = closed.port();
  thr::ZOA_POR unknownKey = e.por;
  unknownKey.reference = "00000000DEADBEEF";
  // The address 4096 is made up; the prefix only has to parse, since this bridge has optimisation
  // off and goes straight to building a proxy.
  const std::string head = std::to_string(thr::processId()) + " 4096__Thrift__";
  for (const thr::ZOA_POR& por : {unreachable, unknownKey}) {
    SCOPED_TRACE(ThriftServerUtil::porToString(por));
    Imported imported(bridge, "InvokeTest.IAccount", head + ThriftServerUtil::porToString(por));
    ASSERT_EQ(imported.result, 0) << "a proxy is built even when its addReference fails";
    int32_t value = 7, half = 0, rest = 0;
    Record record;
    invoke(imported.object, kSplit, {&value, &half}, &rest, record);
    ASSERT_TRUE(record.raised());
    EXPECT_EQ(record.text(),
              "ThriftBridge: Caught unknown exception when processing invoke, server might have died");
    EXPECT_EQ(record.code(), 2026000000);
    EXPECT_TRUE(traced("*** RpcProxyPtr::addReference, caught thrift"));
    if (linesOn()) {
      EXPECT_TRUE(traced(", error[unknown exception] server might have died"));
    }
  }
  EXPECT_EQ(stubRefs(e.por), 0) << "the real stub saw none of it";
  const thr::StubRef stub = stubOf(e.por);
  ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
  // The stub was exported with a count of zero and stays in the table until someone releases it,
  // so this call stands in for a last peer. It is made with the table lock held. The lock is
  // declared after the handle and so is released before the handle goes.
  stub->releaseReference();  // nobody resolved the text
}

// Each text lacks one part of the form "pid address__Thrift__host:port-key/": no number, no
// address, no marker, nothing after the marker, no colon, no dash. All give result 2 and a null
// object, so a caller can tell a bad text from a peer that does not answer, which still yields a
// proxy.
TEST_F(ZOABinProxyTest, MalformedReferenceTextsBuildNoProxy) {
  const std::string pid = std::to_string(thr::processId());
  for (const std::string& text : {std::string("abc"), std::string("12"), pid + " 4096",
                                  pid + " 4096 127.0.0.1:1-A/", pid + " 4096__Thrift__",
                                  pid + " 4096__Thrift__nocolon-A/", pid + " 4096__Thrift__127.0.0.1:32768A/"}) {
    SCOPED_TRACE(text);
    Imported imported(bridge, "InvokeTest.IAccount", text);
    EXPECT_EQ(imported.result, 2);
    EXPECT_EQ(imported.object, nullptr);
  }
  // A non-null start value shows that getProxy clears the output on failure too. It is never
  // dereferenced.
  ZOABinaryObject* object = reinterpret_cast<ZOABinaryObject*>(1);
  EXPECT_EQ(ZOABinProxy::getProxy(&bridge.data, testType("InvokeTest.IAccount"), nullptr, &object), 2);
  EXPECT_EQ(object, nullptr);
  // Both the type and the text are missing here, and the answer is 1, not 2: the type is checked
  // before the text.
  EXPECT_EQ(ZOABinProxy::getProxy(&bridge.data, ZOA::TypeCodeRef(), nullptr, &object), 1);
  EXPECT_TRUE(traced("*** ZOABinProxy::getProxy(), name=InvokeTest.IAccount, the reference text is not of the form"));
}

// A reference text grown to `bytes` bytes by one attribute more at the end of its POR text.
std::string grownTo(const std::string& text, size_t bytes) {
  const std::string head = text + "pad:";
  return head + std::string(bytes - head.size() - 1, 'x') + "/";
}

// A reference text whose POR text carries `count` attributes: its own and short ones after them.
std::string withAttributes(const std::string& text, size_t count) {
  std::string grown = text;
  for (size_t i = thr::PorText::attributeCount(text.substr(text.find("__Thrift__") + 10)); i < count; ++i) {
    grown += "a" + std::to_string(i) + ":x/";
  }
  return grown;
}

// Whether a captured line is "pid[<this process>] " followed by exactly the text.
bool tracedLine(const std::string& text) {
  const std::string line = "pid[" + std::to_string(thr::processId()) + "] " + text;
  for (const std::string& captured : traceCapture().lines()) {
    if (captured == line) return true;
  }
  return false;
}

// Texts of more than 16384 bytes, or whose POR text has more than 64 attributes, are
// refused as a text that is not a reference text is, whichever way they arrive, with a
// line that gives the length or the count; texts at the bounds are read.
TEST_F(ZOABinProxyTest, ReferenceTextsAreReadUpToTheirBoundsAndRefusedBeyond) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  Imported keep(bridge, "InvokeTest.IAccount", e.text);  // the stub outlives every case
  ZOATypeCode_20_0* type = testType("InvokeTest.IAccount").get();
  const ZOA::ZOAUUID id = type->getUUID();
  struct Case {
    const char* what;
    std::string text;
    std::string refusal;  // empty: read
  } cases[] = {
      {"16384 bytes", grownTo(e.text, 16384), ""},
      {"16385 bytes", grownTo(e.text, 16385),
       "the reference text has 16385 bytes, more than the 16384 a reference text may have"},
      {"64 attributes", withAttributes(e.text, 64), ""},
      {"65 attributes", withAttributes(e.text, 65),
       "the reference text's POR has 65 attributes, more than the 64 a POR may have"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = "*** ZOABinProxy::getProxy(), name=InvokeTest.IAccount, " + c.refusal;
    {
      SCOPED_TRACE("getZOABinProxy");
      traceCapture().clear();
      ZOA::Framework::Bridges::BridgeDescriptor descriptor;
      descriptor.config = &bridge.config;
      descriptor.bridgeData = &bridge.data;
      ZOAReferenceHolder* holder = ZOA::Framework::Bridges::newReferenceHolder(c.text);
      ZOABinaryObject* object = thr::getZOABinProxy(&descriptor, id.first, id.second, 1, holder);
      ZOA::Framework::Bridges::freeReferenceHolder(holder);
      if (c.refusal.empty()) {
        EXPECT_EQ(descriptor.error().code, 0);
        ASSERT_NE(ZOABinProxy::fromObject(object), nullptr);
        object->addReference(object);
        Record record;
        invoke(object, kPing, {}, nullptr, record);
        EXPECT_FALSE(record.raised()) << record.text();
        object->releaseReference(object);
      } else {
        EXPECT_EQ(descriptor.error().code, 1003);
        EXPECT_EQ(descriptor.error().text, "Exception when instantiating the proxy object");
        EXPECT_EQ(object, nullptr);
        EXPECT_TRUE(tracedLine(line)) << tracedLines();
      }
    }
    {
      SCOPED_TRACE("an Interface value read from a blob");
      traceCapture().clear();
      const std::string blob = text32(c.text);
      ZOA::Values::OwnedValue value(type);
      thr::BlobReader reader(&bridge.data, blob);
      std::string failure;
      try {
        reader.read(type, value.get());
      } catch (const ZOA::ZOASystemException_20& error) {
        failure = error.getText();
      }
      EXPECT_EQ(reader.position(), blob.size()) << "the text is consumed";
      ZOABinaryObject* object = *static_cast<ZOABinaryObject**>(value.get());
      if (c.refusal.empty()) {
        EXPECT_EQ(failure, "");
        ASSERT_NE(ZOABinProxy::fromObject(object), nullptr);
        Record record;
        invoke(object, kPing, {}, nullptr, record);
        EXPECT_FALSE(record.raised()) << record.text();
      } else {
        EXPECT_EQ(failure, "ThriftRpcBridge: Unable to construct a Thrift::ZOABinary object");
        EXPECT_EQ(object, nullptr);
        EXPECT_TRUE(tracedLine(line)) << tracedLines();
      }
    }
  }
  EXPECT_EQ(stubRefs(e.por), 1) << "the keeper's";
  keep.reset();
  EXPECT_FALSE(stubOf(e.por));
}

// A text handed out by the exporter carries no count of its own: resolving it at home
// must not take one from the stub, which other holders of the same text still use.
TEST_F(ZOABinProxyTest, AFreshTextResolvedAtHomeIsTheObjectAndTakesNoCountFromTheStub) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  {
    Imported home(optimized, "InvokeTest.IAccount", e.text);
    ASSERT_EQ(home.result, -1);
    EXPECT_EQ(home.object, account.object.get());
    EXPECT_EQ(account.references(), 3) << "the test's, the stub's and the caller's";
    EXPECT_EQ(stubRefs(e.por), 0);
    EXPECT_TRUE(traced("ZOABinProxy::getProxy(), name=InvokeTest.IAccount, optimization returning existing chain") ||
                !linesOn());
    // Another holder of the same text reaches the object through the stub.
    Imported peer(bridge, "InvokeTest.IAccount", e.text);
    ASSERT_EQ(peer.result, 0);
    Record record;
    invoke(peer.object, kPing, {}, nullptr, record);
    EXPECT_FALSE(record.raised()) << record.text();
    EXPECT_EQ(stubRefs(e.por), 1);
  }
  // The second proxy is declared last and so goes first, taking the stub's count from 1 to 0. The
  // stub gives up its reference on the object, the local holder gives up the caller's, and only
  // the test's own is left.
  EXPECT_FALSE(stubOf(e.por));
  EXPECT_EQ(account.references(), 1);
}

// Here the stub's count is already 1 when the text is resolved at home, unlike with a fresh text.
// That 1 belongs to the peer's proxy, so the shortcut must not take it as its own; if it did, the
// ping below would find no stub.
TEST_F(ZOABinProxyTest, ATextBackFromAPeerLeavesThePeersReferenceAlone) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  Imported peer(bridge, "InvokeTest.IAccount", e.text);  // the peer's proxy, without optimisation
  ASSERT_EQ(peer.result, 0);
  ASSERT_EQ(stubRefs(e.por), 1);
  {
    Imported home(optimized, "InvokeTest.IAccount", e.text);
    ASSERT_EQ(home.result, -1);
    EXPECT_EQ(home.object, account.object.get());
    EXPECT_EQ(stubRefs(e.por), 1) << "the peer's reference stays";
  }
  Record record;
  invoke(peer.object, kPing, {}, nullptr, record);
  EXPECT_FALSE(record.raised()) << record.text();
  peer.reset();
  EXPECT_FALSE(stubOf(e.por));
}

// A text made from a proxy carries a held reference at the origin, because the proxy may be
// released before the text arrives. The hold count is what lets the origin tell such a text from a
// fresh one, for which it gives nothing back.
TEST_F(ZOABinProxyTest, AProxyPassedOnGoesOutAsItsOriginWithAReferenceHeldThere) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  Imported peer(bridge, "InvokeTest.IAccount", e.text);
  ASSERT_EQ(peer.result, 0);
  const size_t stubs = registry().proxyCount();

  ZOAReferenceHolder* holder = nullptr;
  ASSERT_EQ(RpcProxy::getProxy(&optimized.data, testType("InvokeTest.IAccount"), peer.object, &holder), 0);
  ASSERT_NE(holder, nullptr);
  // The text is copied with its explicit length before the holder is freed; the holder's memory
  // cannot be used afterwards.
  const std::string passedOn(holder->text, static_cast<size_t>(holder->length));
  ZOA::Framework::Bridges::freeReferenceHolder(holder);
  EXPECT_EQ(passedOn, e.text) << "the origin's pid, address and POR";
  EXPECT_EQ(registry().proxyCount(), stubs) << "no stub for the proxy";
  // One reference belongs to the proxy and one to the text on its way. Resolving the text at home
  // takes the count from 2 to 1 and the holds from 1 to 0.
  EXPECT_EQ(stubRefs(e.por), 2);
  EXPECT_EQ(stubHolds(e.por), 1) << "one holdReference at the origin";
  EXPECT_TRUE(traced("RpcProxy::getProxy: optimization sPOR=" + e.text) || !thr::traceOn(thr::kTraceRp));

  {  // The text arrives home: the object, and the held reference is given back.
    Imported home(optimized, "InvokeTest.IAccount", passedOn);
    ASSERT_EQ(home.result, -1);
    EXPECT_EQ(stubRefs(e.por), 1);
    EXPECT_EQ(stubHolds(e.por), 0);
  }
  {  // Without optimisation the proxy is exported through a stub of its own.
    ZOAReferenceHolder* own = nullptr;
    ASSERT_EQ(RpcProxy::getProxy(&bridge.data, testType("InvokeTest.IAccount"), peer.object, &own), 0);
    const std::string text(own->text, static_cast<size_t>(own->length));
    ZOA::Framework::Bridges::freeReferenceHolder(own);
    EXPECT_NE(text, e.text);
    EXPECT_EQ(registry().proxyCount(), stubs + 1);
    // Nobody resolves it: the test ends the new stub's life as its last peer would.
    const size_t at = text.find("__Thrift__");
    // The marker "__Thrift__" is 10 characters long, so at + 10 is where the reference part
    // begins.
    const thr::StubRef stub = stubOf(ThriftServerUtil::porFromString(text.substr(at + 10)));
    ASSERT_TRUE(stub);
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    // The extra stub holds a reference on the proxy, so it has to end before peer.reset() below;
    // otherwise that reset would not be the last release, and the origin's stub would stay. The
    // end of the block also releases the table lock before the reset sends anything.
    stub->releaseReference();
  }
  peer.reset();
  EXPECT_FALSE(stubOf(e.por));
}

TEST_F(ZOABinProxyTest, OnlyATextThatNamesAStubOfThisRunLeadsHome) {
  Account account;
  Account other;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  const Export o = exportObject(bridge.data, "InvokeTest.IAccount", other.object.get());
  const std::string pid = std::to_string(thr::processId());
  auto address = [](const Account& a) { return std::to_string(reinterpret_cast<uintptr_t>(a.object.get())); };
  thr::ZOA_POR otherRun = e.por;
  otherRun.serverInfo.attributes["sst"] = "000000000001";
  thr::ZOA_POR noStamp = e.por;
  noStamp.serverInfo.attributes.erase("sst");
  ZOABinaryObject* plainFace = ZOA::Component::LocalObject::fromObject(account.object.get())->face("InvokeTest.IPlain");
  struct Case {
    const char* name;
    std::string text;
    const char* interfaceName;  // what the value or the caller asks for
    int32_t result;
    ZOABinaryObject* object;  // what a result of -1 hands out
  } cases[] = {
      {"this process's text", e.text, "InvokeTest.IAccount", -1, account.object.get()},
      {"another process id", "1 " + address(account) + "__Thrift__" + e.text.substr(e.text.find("__Thrift__") + 10),
       "InvokeTest.IAccount", 0, nullptr},
      {"the address of another exported object", pid + " " + address(other) + "__Thrift__" +
                                                     ThriftServerUtil::porToString(e.por), "InvokeTest.IAccount", 0, nullptr},
      {"an address nobody exported", pid + " 4096__Thrift__" + ThriftServerUtil::porToString(e.por),
       "InvokeTest.IAccount", 0, nullptr},
      {"another run's stamp", pid + " " + address(account) + "__Thrift__" + ThriftServerUtil::porToString(otherRun),
       "InvokeTest.IAccount", 0, nullptr},
      {"no stamp", pid + " " + address(account) + "__Thrift__" + ThriftServerUtil::porToString(noStamp),
       "InvokeTest.IAccount", 0, nullptr},
      // Right address, stamp and key, other interface: the object's face of that
      // interface, or nothing when it has none.
      {"other interface, one the object has", e.text, "InvokeTest.IPlain", -1, plainFace},
      {"other interface, one the object does not have", e.text, "ProxyTest.IHook", 2, nullptr},
  };
  // A peer keeps the account's stub while proxies of the other cases come and go.
  Imported keep(bridge, "InvokeTest.IAccount", e.text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Imported imported(optimized, c.interfaceName, c.text);
    EXPECT_EQ(imported.result, c.result);
    if (c.result == 0) {
      EXPECT_NE(imported.proxy(), nullptr);
    } else {
      EXPECT_EQ(imported.object, c.object);
    }
  }
  EXPECT_EQ(account.references(), 2) << "the test's and the stub's";
  EXPECT_EQ(stubRefs(e.por), 1) << "the keeper's";
  const thr::StubRef stub = stubOf(o.por);
  ASSERT_TRUE(stub);
  ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
  stub->releaseReference();  // nobody resolved the other object's text
}

// Regression: the shortcut handed out the object as it was, whatever interface the value
// asked for, so a call of method i of that interface ran method i of the object's own.
// A text passed on by its origin carries a held reference, which goes back however the
// text is resolved; the caller gets exactly one reference, or none and nothing leaks.
TEST_F(ZOABinProxyTest, AHomeTextAskedAsAnotherInterfaceIsTheObjectsFaceOrNothing) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  Imported peer(bridge, "InvokeTest.IAccount", e.text);  // a proxy that passes the text on
  ASSERT_EQ(peer.result, 0);
  ZOABinaryObject* plainFace = ZOA::Component::LocalObject::fromObject(account.object.get())->face("InvokeTest.IPlain");
  struct Case {
    const char* interfaceName;
    int32_t result;
    ZOABinaryObject* object;
  } cases[] = {{"InvokeTest.IPlain", -1, plainFace}, {"ProxyTest.IHook", 2, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interfaceName);
    ZOAReferenceHolder* holder = nullptr;
    ASSERT_EQ(RpcProxy::getProxy(&optimized.data, testType("InvokeTest.IAccount"), peer.object, &holder), 0);
    const std::string passedOn(holder->text, static_cast<size_t>(holder->length));
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    ASSERT_EQ(stubHolds(e.por), 1);
    {
      Imported home(optimized, c.interfaceName, passedOn);
      EXPECT_EQ(home.result, c.result);
      EXPECT_EQ(home.object, c.object);
      EXPECT_EQ(stubRefs(e.por), 1) << "the held reference went back";
      EXPECT_EQ(stubHolds(e.por), 0);
      EXPECT_EQ(account.references(), c.object != nullptr ? 3 : 2) << "the test's, the stub's and the caller's";
      if (c.object != nullptr) {
        ZOAString filled{0, 0, nullptr};
        Record record;
        invoke(c.object, 0, {&filled}, nullptr, record);  // IPlain.fill
        EXPECT_FALSE(record.raised()) << record.text();
        EXPECT_EQ(ZOA::Values::getString(filled), "filled");
        ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &filled);
      }
    }
  }
  EXPECT_EQ(account.references(), 2);
  peer.reset();
  EXPECT_FALSE(stubOf(e.por));
  EXPECT_EQ(account.references(), 1);
}

// Regression: the shortcut looked the object up and added its reference afterwards, so a
// peer's last releaseReference in between destroyed the stub and with it the object's
// last reference. Here the stub holds the only reference on the object.
TEST_F(ZOABinProxyTest, TheShortcutRacesTheStubsLastReleaseSafely) {
  // Either outcome of a round is valid, so the test checks what must hold for each. Many rounds
  // are needed because the order of the two threads varies from one to the next.
  constexpr int kRounds = 300;
  int home = 0;
  for (int round = 0; round < kRounds; ++round) {
    Export e;
    {
      // The account goes out of scope at the end of this block, which drops the test's own
      // reference and leaves the stub's as the last one.
      Account account;
      e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
      ASSERT_EQ(e.result, 0);
    }
    Peer peer;
    // The peer raises the stub's count to 1, so that the single release in the thread is the one
    // that ends the stub, and the object with it.
    peer.client->addReference(e.por);
    std::atomic<bool> go{false};
    std::thread releaser([&] {
      // Spinning on the flag lets the release start as close as possible to the getProxy call
      // below; a thread started only at that point would usually come too late to compete.
      while (!go) {
      }
      peer.client->releaseReference(e.por);
    });
    go = true;
    Imported imported(optimized, "InvokeTest.IAccount", e.text);
    releaser.join();
    // With -1 the shortcut won and its reference alone keeps the object alive after the join,
    // which the direct ping confirms. With 0 the stub was already gone and the text became an
    // ordinary proxy, whose addReference fails without changing the result.
    if (imported.result == -1) {
      ++home;
      Record record;
      invoke(imported.object, kPing, {}, nullptr, record);  // the object is alive
      EXPECT_FALSE(record.raised());
    } else {
      EXPECT_EQ(imported.result, 0);
    }
  }
  SUCCEED() << home << " of " << kRounds << " rounds found the object";
}

// A stub whose type-code answers are scripted: a peer that knows no types.
class ForgetfulStub : public TestStub {
 public:
  ForgetfulStub() : TestStub("Calc", "Test.Intf", {0x1234, 0x5678}) {}
  // The stub is registered in the table under a key of its own, and the port and key are written
  // to its reference while the table lock is held. Nothing here deletes it: its life follows the
  // reference count, so a test must build and release a proxy for it.
  static ForgetfulStub* added(int32_t port) {
    auto* stub = new ForgetfulStub();
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    stub->por().serverInfo.ep.port = port;
    stub->por().reference = registry().stubs().addProxy(*stub, port);
    return stub;
  }
  // Answering false makes the proxy push the type before each interface request, which is the path
  // under test.
  bool checkTypeCode(const std::string&) override { return false; }
  int32_t pushTypeCode(const std::string& tcName, const std::string&) override {
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    pushed.push_back(tcName);
    return pushAnswer.load();
  }
  int32_t getInterface(const std::string& intfName, std::string& sPOR) override {
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    asked.push_back(intfName);
    sPOR = answer;
    return 0;
  }
  std::atomic<int32_t> pushAnswer{0};
  std::vector<std::string> pushed;  // guarded by the registry's m_proxiesLock
  std::vector<std::string> asked;   // guarded by the registry's m_proxiesLock
  std::string answer;               // set before any call
};

// The requests go from those that stop earliest to the one that succeeds. After each, the lists of
// the stub show how far the proxy went: no contact at all, a push only, or a push and then
// getInterface.
TEST_F(ZOABinProxyTest, InterfaceRequestsProbePushAndBuildProxies) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  const int32_t port = registry().serverPort(ThriftServerUtil::kSecurityUnsecure);
  ForgetfulStub* forgetful = ForgetfulStub::added(port);
  forgetful->answer = e.text;  // the other face is the account's stub
  // The account's reference is reused for its server address, and only the key is replaced, so
  // calls arrive at the scripted stub on the same server.
  thr::ZOA_POR por = e.por;
  por.reference = forgetful->por().reference;
  Imported imported(bridge, "InvokeTest.IAccount", "1 4096__Thrift__" + ThriftServerUtil::porToString(por));
  ASSERT_EQ(imported.result, 0);
  ZOABinaryObject* proxy = imported.object;
  // The name is destroyed after the call whatever the result, so a refused request leaves no block
  // behind.
  auto request = [&](const std::string& name, ZOABinaryObject** out) {
    ZOAString text{0, 0, nullptr};
    ZOA::Values::setString(text, name);
    const int32_t result = proxy->getInterface(proxy, &text, out);
    ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &text);
    return result;
  };
  // A copy is returned so that the comparison runs without the lock while server threads may still
  // append.
  auto asked = [&] {
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    return forgetful->asked;
  };
  auto pushed = [&] {
    ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
    return forgetful->pushed;
  };

  // Starting from a non-null pointer shows that the request clears the output. The stub does
  // answer with a usable text here, but for this name the proxy gives the caller a null object and
  // pushes no type.
  ZOABinaryObject* out = proxy;
  EXPECT_EQ(request("__Proxy_Chain__", &out), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(asked(), std::vector<std::string>{"__Proxy_Chain__"});
  EXPECT_TRUE(pushed().empty());

  // Result 2 comes from the local type lookup: the list of requests still has one entry, so the
  // peer was not asked.
  EXPECT_EQ(request("No.Such.Interface", &out), 2) << "a type this process does not know";
  EXPECT_EQ(asked().size(), 1u);

  forgetful->pushAnswer = 1;
  EXPECT_EQ(request("InvokeTest.IPlain", &out), ZOABinProxy::kTypePushRefused);
  EXPECT_EQ(pushed(), std::vector<std::string>{"InvokeTest.IPlain"});
  EXPECT_EQ(asked().size(), 1u) << "no getInterface after a refused push";

  forgetful->pushAnswer = 0;
  EXPECT_EQ(request("InvokeTest.IPlain", &out), 0);
  EXPECT_EQ(asked().back(), "InvokeTest.IPlain");
  ZOABinProxy* face = ZOABinProxy::fromObject(out);
  ASSERT_NE(face, nullptr);
  // Unlike an object from getProxy, this one already has its reference, so the caller releases it
  // once without adding one first.
  EXPECT_EQ(face->refCount(), 1) << "one reference for the caller, as every get-interface operation answers";
  EXPECT_EQ(stubRefs(e.por), 1);
  out->releaseReference(out);
  EXPECT_FALSE(stubOf(e.por));

  // The scripted stub's life ends with the proxy's releaseReference.
}

// Regression: the answer of a proxy's get-interface operation came without a reference
// of its own, so a stub that exports a proxy and adopts the answer, as it adopts every
// object's, let the new proxy go while it still held it.
TEST_F(ZOABinProxyTest, AFaceOfAProxyExportedAgainLivesAsLongAsItsStub) {
  // The chain is peer, second stub, proxy, first stub, account. The face the peer asks for is a
  // new proxy behind a stub of its own, and the call through it succeeds only if that stub still
  // holds a living proxy.
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  Imported imported(bridge, "InvokeTest.IAccount", e.text);
  ASSERT_EQ(imported.result, 0);
  // Without optimisation the proxy leaves through a stub of its own.
  const Export again = exportObject(bridge.data, "InvokeTest.IAccount", imported.object);
  ASSERT_EQ(again.result, 0);
  Peer peer;
  peer.client->addReference(again.por);
  std::string faceText;
  peer.client->getInterface(faceText, again.por, "InvokeTest.IPlain");
  ASSERT_FALSE(faceText.empty());
  // The face is reached through its own reference, taken from the part of the text after the
  // 10-character marker.
  const thr::ZOA_POR face = ThriftServerUtil::porFromString(faceText.substr(faceText.find("__Thrift__") + 10));
  peer.client->addReference(face);
  thr::OutArg answer;
  peer.client->invoke(answer, face, 0, "");
  EXPECT_EQ(answer.error, 0);
  // The returned string travels as a four-byte little-endian length followed by its characters,
  // and "filled" has 6.
  EXPECT_EQ(answer.outVals, le32(6) + "filled");
  // The peer gives back both references before the local holder lets go of the proxy. Only when
  // the face and the first proxy are both gone has the first stub lost its last reference, which
  // the check below relies on.
  peer.client->releaseReference(face);
  peer.client->releaseReference(again.por);
  imported.reset();
  EXPECT_FALSE(stubOf(e.por));
  EXPECT_EQ(account.references(), 1);
}

// A stub in a chain of processes: its object is a proxy of this bridge, which places
// the out values that come without an address on the general heap; the stub gives them
// back there once it has sent them (the host allocator would abort on such a block).
TEST_F(ZOABinProxyTest, AStubOverAProxyFreesTheOutValuesWhereTheProxyTookThem) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  Imported imported(bridge, "InvokeTest.IAccount", e.text);
  ASSERT_EQ(imported.result, 0);
  const Export again = exportObject(bridge.data, "InvokeTest.IAccount", imported.object);
  ASSERT_EQ(again.result, 0);
  Peer peer;
  peer.client->addReference(again.por);
  thr::OutArg answer;
  peer.client->invoke(answer, again.por, kSplit, le32(9));
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.outVals, le32(4) + le32(1));
  peer.client->releaseReference(again.por);
  imported.reset();
  EXPECT_FALSE(stubOf(e.por));
}

// The main thread's reference keeps the count at 1 or more throughout, so no release in a thread
// can end the proxy. Lost or doubled updates then show as a final count other than 1.
TEST_F(ZOABinProxyTest, ManyThreadsShareOneProxyWithoutLosingACount) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  Imported imported(bridge, "InvokeTest.IAccount", e.text);
  ASSERT_EQ(imported.result, 0);
  ZOABinaryObject* proxy = imported.object;
  constexpr int kThreads = 8;
  constexpr int kCalls = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        proxy->addReference(proxy);
        // Each call sends a value of its own, because i stays below 1000. Thread 3 at i = 7 sends
        // 3007 and expects 1503 and 1, so an answer delivered to the wrong thread would be
        // noticed.
        int32_t value = t * 1000 + i, half = 0, rest = 0;
        Record record;
        invoke(proxy, kSplit, {&value, &half}, &rest, record);
        if (record.raised() || half != value / 2 || rest != value % 2) ++wrong;
        proxy->releaseReference(proxy);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(imported.proxy()->refCount(), 1);
  EXPECT_EQ(stubRefs(e.por), 1);
  imported.reset();
  EXPECT_FALSE(stubOf(e.por));
}

// The entry point returns only the object and reports the rest through the descriptor: 0 for a new
// proxy, -1 for a local object, and a positive code with a text and a null object on failure.
TEST_F(ZOABinProxyTest, HostEntryPointImportsThroughTheProxyFactory) {
  Account account;
  const Export e = exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
  Imported keep(bridge, "InvokeTest.IAccount", e.text);  // the stub outlives every case
  const ZOA::ZOAUUID id = testType("InvokeTest.IAccount")->getUUID();
  struct Case {
    thr::ThriftRpcBridgeData* data;
    std::string text;
    int32_t code;
    std::string errorText;
  } cases[] = {
      {&bridge.data, e.text, 0, ""},
      {&optimized.data, e.text, -1, ""},
      {&bridge.data, "no reference", 1003, "Exception when instantiating the proxy object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ZOA::Framework::Bridges::BridgeDescriptor descriptor;
    descriptor.config = &bridge.config;
    descriptor.bridgeData = c.data;
    // An error from an earlier call is planted first, so the cases that succeed also show that the
    // old code and text are replaced.
    descriptor.setError(55, "previous call");
    ZOAReferenceHolder* holder = ZOA::Framework::Bridges::newReferenceHolder(c.text);
    ZOABinaryObject* object = thr::getZOABinProxy(&descriptor, id.first, id.second, 1, holder);
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    EXPECT_EQ(descriptor.error().code, c.code);
    EXPECT_EQ(descriptor.error().text, c.errorText);
    EXPECT_EQ(object != nullptr, c.code <= 0);
    if (c.code == 0) {
      ASSERT_NE(ZOABinProxy::fromObject(object), nullptr);
      // Only a new proxy starts without a reference. After this, both kinds of object hold exactly
      // one for the test, and the single release below fits both.
      object->addReference(object);
    }
    if (object != nullptr) {
      if (c.code == -1) {
        EXPECT_EQ(object, account.object.get());
      }
      object->releaseReference(object);
    }
  }
  keep.reset();
  EXPECT_FALSE(stubOf(e.por));
}

}  // namespace
