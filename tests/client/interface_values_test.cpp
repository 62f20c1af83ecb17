// Interface values against this process's own bridge server: an exported object travels
// as its reference text and comes back as a proxy (or, with proxy optimisation, as the
// object itself); a proxy passed on goes out as its origin; interfaces inside sequences,
// structures, arrays and Anys; and every reference count balances when the values go.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Client/ZOABinProxy.h"
#include "Marshal/BlobReader.h"
#include "Marshal/BlobWriter.h"
#include "marshal/MarshalFixture.h"
#include "server/RpcProxyTestSupport.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/ZOABinary.h"

namespace {

using namespace zoatest;
using thr::BlobReader;
using thr::BlobWriter;
using thr::RpcProxy;
using thr::ThriftServerUtil;
using thr::ZOABinProxy;
using ZOA::Values::OwnedValue;
using ZOA::ZOATypeCode_20_0;

// The registry is one process-wide object shared by every test here, so the tests compare its stub
// count with a baseline instead of expecting zero.
ThriftServerUtil& registry() { return ThriftServerUtil::getInstance(); }

// Looks the type up by name in the cache. The first call, whatever name it asks for, loads all
// three container types in one go.
ZOATypeCode_20_0* containerType(const std::string& name) {
  // The initializer of a function-local static runs once, so later calls skip the load and go
  // straight to the lookup.
  static const bool loaded = [] {
    testType("InvokeTest.IAccount");  // the element type comes first
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(R"(<types>
  <sequence name="IfaceTest.Accounts" of="InvokeTest.IAccount"/>
  <struct name="IfaceTest.Holder">
    <member name="id" type="Int32"/>
    <member name="account" type="InvokeTest.IAccount"/>
  </struct>
  <array name="IfaceTest.Pair" of="InvokeTest.IAccount" length="2"/>
</types>)",
                                                    true, nullptr);
    return true;
  }();
  (void)loaded;
  return ZOA::getCachedTypeCode_20_0(name, false).get();  // type codes live as long as the process
}

ZOATypeCode_20_0* accountType() { return testType("InvokeTest.IAccount").get(); }

// An Interface value is stored as a single object pointer. Assigning through this reference does
// not count anything, so a caller that stores an object must add the value's reference itself.
ZOABinaryObject*& slot(void* value) { return *static_cast<ZOABinaryObject**>(value); }

// Encoding has a side effect beyond the bytes: an exported object gets a stub in the registry, and
// that stub holds a reference to the object. The bridge passed in decides whether proxy
// optimisation applies.
std::string encode(TestBridge& bridge, ZOATypeCode_20_0* type, const void* value) {
  BlobWriter writer(&bridge.data);
  writer.write(type, value);
  return writer.bytes();
}

// The value must already be initialised for the type. The end check catches a reader that consumes
// fewer bytes than the writer produced for the same type.
void decode(TestBridge& bridge, ZOATypeCode_20_0* type, const std::string& blob, void* value) {
  BlobReader reader(&bridge.data, blob);
  reader.read(type, value);
  EXPECT_TRUE(reader.atEnd());
}

// The reference text of the first Interface value in a blob.
std::string firstText(const std::string& blob, size_t at = 0) {
  // The text is preceded by a four-byte length in host byte order. memcpy avoids an unaligned
  // read, and the blob must hold at least four bytes from the given offset.
  uint32_t n = 0;
  std::memcpy(&n, blob.data() + at, 4);
  return blob.substr(at + 4, n);
}

// The text must contain the marker. The marker is ten characters long, so adding 10 to its
// position lands on the first character of the reference that follows it.
thr::ZOA_POR porOf(const std::string& text) {
  return ThriftServerUtil::porFromString(text.substr(text.find("__Thrift__") + 10));
}

// Returns -1 when the table has no stub for the reference, which keeps "gone" distinct from 0, a
// stub that exists but has not been claimed yet.
int32_t stubRefs(const thr::ZOA_POR& por) {
  const thr::StubRef stub = stubOf(por);
  return stub ? stub->refCount() : -1;
}

// Whether a call through the interface reaches a live object.
bool pings(ZOABinaryObject* object) {
  // The record starts zeroed so that a raised state can only come from the call, and the outcome
  // is saved before the record is cleared.
  ZOAExceptionRecord record{};
  object->invoke(object, kPing, nullptr, nullptr, &record);
  const bool raised = ZOA::Values::isRaised(record);
  ZOA::Values::clearException(record);
  return !raised;
}

// The servers run for the whole suite, while the bridges and baselines are new for each test.
// Values local to a test body are destroyed before TearDown runs, so its checks see the final
// counts, and the two bridges still exist then to be read.
class InterfaceValues : public testing::Test {
 protected:
  static void SetUpTestSuite() { s_started = startBridgeServers(); }
  static void TearDownTestSuite() { EXPECT_EQ(registry().stopServers(), 0); }

  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ(s_started, 0) << "the bridge servers did not start";
    // Loading the types before the baseline is taken keeps whatever they allocate for the life of
    // the process from being reported as a leak.
    containerType("IfaceTest.Holder");
    optimized.data.proxyOptimization = true;
    m_blocks = ZOA::Memory::liveBlocks();
    m_tableSize = registry().proxyCount();
  }
  void TearDown() override {
    EXPECT_EQ(ZOA::Memory::liveBlocks(), m_blocks) << "host blocks leaked";
    EXPECT_EQ(registry().proxyCount(), m_tableSize) << "a stub was left in the table";
    EXPECT_EQ(bridge.config.objectCount.load(), 0);
    EXPECT_EQ(optimized.config.objectCount.load(), 0);
  }

  static int32_t s_started;
  TestBridge bridge;
  TestBridge optimized;
  int64_t m_blocks = 0;
  size_t m_tableSize = 0;
};
// Starts as a failure value, so SetUp refuses to run a test unless the suite setup has stored a 0.
int32_t InterfaceValues::s_started = -1;

TEST_F(InterfaceValues, AnExportedObjectTravelsAsItsTextAndComesBackAsAProxyHoldingOneReference) {
  Account account;
  std::string blob;
  {
    // This value is gone at the end of the block, so the later steps depend only on the blob and
    // the stub that encoding left behind.
    OwnedValue sent(accountType());
    slot(sent.get()) = account.object.get();
    account.object.get()->addReference(account.object.get());  // the value's own reference
    blob = encode(bridge, accountType(), sent.get());
  }
  const std::string text = firstText(blob);
  // The blob is the length field and the text with nothing after it: a text of 100 characters
  // makes a blob of 104 bytes.
  ASSERT_EQ(blob.size(), text.size() + 4);
  const thr::ZOA_POR por = porOf(text);
  // The object's address is written in decimal. Rebuilding the tail from the parsed reference also
  // checks that parsing and formatting are inverse to each other.
  EXPECT_EQ(text, std::to_string(thr::processId()) + " " +
                      std::to_string(reinterpret_cast<uintptr_t>(account.object.get())) + "__Thrift__" +
                      ThriftServerUtil::porToString(por));
  EXPECT_EQ(stubRefs(por), 0) << "a new stub, claimed by the receiver's addReference";
  {
    OwnedValue received(accountType());
    decode(bridge, accountType(), blob, received.get());
    ZOABinProxy* proxy = ZOABinProxy::fromObject(slot(received.get()));
    ASSERT_NE(proxy, nullptr);
    // Two separate counts are checked: the proxy's own, held by the value, and the stub's, held by
    // the proxy.
    EXPECT_EQ(proxy->refCount(), 1) << "the value's one reference";
    EXPECT_EQ(stubRefs(por), 1);
    EXPECT_TRUE(pings(slot(received.get())));
  }
  EXPECT_FALSE(stubOf(por)) << "the proxy went with the value, and the stub with it";
  EXPECT_EQ(account.references(), 1);
}

// The account's count runs 1 for the test, 2 with the local value, 3 once encoding makes the stub,
// and 4 while the received value holds the object directly.
TEST_F(InterfaceValues, WithOptimisationTextsLeadHomeAndProxiesGoOutAsTheirOrigin) {
  Account account;
  OwnedValue local(accountType());
  slot(local.get()) = account.object.get();
  account.object.get()->addReference(account.object.get());
  const std::string blob = encode(optimized, accountType(), local.get());
  const thr::ZOA_POR por = porOf(firstText(blob));
  {  // home: the object itself, one reference higher while the value holds it
    OwnedValue received(accountType());
    decode(optimized, accountType(), blob, received.get());
    EXPECT_EQ(slot(received.get()), account.object.get());
    EXPECT_EQ(account.references(), 4) << "the test's, the local value's, the stub's and the received value's";
  }
  EXPECT_EQ(account.references(), 3);

  {  // a proxy passed on: its origin's text, with a reference held at the origin
    OwnedValue proxyValue(accountType());
    // The same blob read through the bridge without optimisation gives a proxy instead of the
    // object, and that proxy claims the stub's first reference.
    decode(bridge, accountType(), blob, proxyValue.get());
    ASSERT_NE(ZOABinProxy::fromObject(slot(proxyValue.get())), nullptr);
    const size_t stubs = registry().proxyCount();
    // The stub count was taken just before, to show that passing a proxy on reuses the origin's
    // stub. The stub's count goes from 1 to 2, so the origin stays alive while the text travels.
    const std::string passed = encode(optimized, accountType(), proxyValue.get());
    EXPECT_EQ(firstText(passed), firstText(blob));
    EXPECT_EQ(registry().proxyCount(), stubs);
    EXPECT_EQ(stubRefs(por), 2) << "the proxy's and the held one";
    {
      OwnedValue back(accountType());
      decode(optimized, accountType(), passed, back.get());
      EXPECT_EQ(slot(back.get()), account.object.get()) << "the held reference is given back";
      EXPECT_EQ(stubRefs(por), 1);
    }
  }
  EXPECT_FALSE(stubOf(por)) << "the proxy's release was the stub's last";
}

TEST_F(InterfaceValues, InterfacesInsideContainersEachTravelAndGo) {
  Account account;
  ZOABinaryObject* object = account.object.get();
  // Adds a reference and returns the pointer, so each slot filled this way owns the reference it
  // later gives back.
  auto hold = [&]() {
    object->addReference(object);
    return object;
  };
  ZOATypeCode_20_0* accounts = containerType("IfaceTest.Accounts");
  ZOATypeCode_20_0* holder = containerType("IfaceTest.Holder");
  ZOATypeCode_20_0* pair = containerType("IfaceTest.Pair");
  ZOATypeCode_20_0* any = ZOA::getCachedTypeCode_20_0("ZOA.Any", false).get();
  OwnedValue sequence(accounts), structure(holder), array(pair), anyValue(any);
  {
    auto& s = *static_cast<ZOASequence*>(sequence.get());
    ZOA::Values::allocSequence(s, accountType(), 3);
    ZOA::Values::element<ZOABinaryObject*>(s, accountType(), 0) = hold();
    ZOA::Values::element<ZOABinaryObject*>(s, accountType(), 2) = hold();  // element 1 stays null
    ZOA::Values::member<int32_t>(structure.get(), holder, "id") = 7;
    ZOA::Values::member<ZOABinaryObject*>(structure.get(), holder, "account") = hold();
    static_cast<ZOABinaryObject**>(array.get())[1] = hold();
    auto& a = *static_cast<ZOAAny*>(anyValue.get());
    *static_cast<ZOABinaryObject**>(ZOA::Values::setAny(a, accountType())) = hold();
  }
  // Taken after the slots are filled: the test's one reference plus five from hold() makes 6.
  // Sending the sequence should raise it to 8, and dropping the received copy should bring it back
  // to 6.
  const int32_t before = account.references();
  const size_t stubs = registry().proxyCount();
  // The last field counts non-null interfaces, since a null one gets no stub: the three-element
  // sequence counts 2 and the two-element array counts 1.
  struct Sent {
    ZOATypeCode_20_0* type;
    void* value;
    int interfaces;
  } sent[] = {{accounts, sequence.get(), 2}, {holder, structure.get(), 1}, {pair, array.get(), 1},
              {any, anyValue.get(), 1}};
  for (const Sent& s : sent) {
    SCOPED_TRACE(s.type->getName());
    const std::string blob = encode(bridge, s.type, s.value);
    // The sequence carries the same object twice and still expects two stubs, so stubs are not
    // shared between sent references.
    EXPECT_EQ(registry().proxyCount(), stubs + static_cast<size_t>(s.interfaces)) << "one stub per value sent";
    {
      OwnedValue received(s.type);
      decode(bridge, s.type, blob, received.get());
      EXPECT_EQ(account.references(), before + s.interfaces) << "the new stubs hold the object";
      if (s.type == accounts) {
        const auto& r = *static_cast<ZOASequence*>(received.get());
        // Fatal on a mismatch, because the element reads below rely on the count.
        ASSERT_EQ(r.count, 3);
        EXPECT_EQ(ZOA::Values::element<ZOABinaryObject*>(r, accountType(), 1), nullptr);
        ZOABinaryObject* first = ZOA::Values::element<ZOABinaryObject*>(r, accountType(), 0);
        ASSERT_NE(ZOABinProxy::fromObject(first), nullptr);
        EXPECT_EQ(ZOABinProxy::fromObject(first)->refCount(), 1);
        EXPECT_TRUE(pings(first));
      } else if (s.type == holder) {
        EXPECT_EQ(ZOA::Values::member<int32_t>(received.get(), holder, "id"), 7);
        EXPECT_TRUE(pings(ZOA::Values::member<ZOABinaryObject*>(received.get(), holder, "account")));
      } else if (s.type == pair) {
        EXPECT_EQ(static_cast<ZOABinaryObject**>(received.get())[0], nullptr);
        EXPECT_TRUE(pings(static_cast<ZOABinaryObject**>(received.get())[1]));
      } else {
        auto& a = *static_cast<ZOAAny*>(received.get());
        // Type codes are compared by address, so the received Any must resolve to the same cached
        // type. This has to hold before its content is read as an interface pointer.
        ASSERT_EQ(a.typeCode, accountType());
        EXPECT_TRUE(pings(ZOA::Values::anyContent<ZOABinaryObject*>(a)));
      }
    }
    // Checked inside the loop because the next pass relies on the same two baselines.
    EXPECT_EQ(registry().proxyCount(), stubs) << "every proxy went with its value, every stub with its proxy";
    EXPECT_EQ(account.references(), before);
  }
}

}  // namespace

namespace marshal_test {
namespace {

class InterfaceValuesTest : public MarshalTest {};

// Without a server of this process nothing can be exported, and a text that names no
// reference builds no proxy: both fail with the converters' own texts. Values that
// travel are tested against real servers above.
TEST_F(InterfaceValuesTest, NullTravelsAsZeroAndWhatCannotBeMadeFails) {
  loadTypes("<types><interface name=\"T.Iface\"/></types>");
  ZOATypeCode_20_0* iface = type("T.Iface");
  OwnedValue value(iface);
  {  // no server of this process is running
    ZOA::Component::LocalObjectRef object =
        ZOA::Component::LocalObjectBuilder("T:1").implement(ZOA::TypeCodeRef::retain(iface)).build();
    *static_cast<ZOABinaryObject**>(value.get()) = object.get();
    EXPECT_EQ(failureOf([&] { encode(iface, value.get()); }),
              "ThriftRpcBridge: Unable to construct a Thrift RpcProxy object");
    *static_cast<ZOABinaryObject**>(value.get()) = nullptr;
  }
  EXPECT_EQ(toHex(encode(iface, value.get())), "00 00 00 00");
  {
    const std::string blob = hex("00 00 00 00");
    BlobReader reader(&m_bridge, blob);
    reader.read(iface, value.get());
    EXPECT_EQ(*static_cast<ZOABinaryObject**>(value.get()), nullptr);
  }
  {  // a negative length is a null interface too
    const std::string blob = hex("ff ff ff ff");
    BlobReader reader(&m_bridge, blob);
    reader.read(iface, value.get());
    EXPECT_EQ(*static_cast<ZOABinaryObject**>(value.get()), nullptr);
  }
  {
    // "abc": no process id, no address, no reference.
    const std::string blob = hex("03 00 00 00 61 62 63");
    BlobReader reader(&m_bridge, blob);
    EXPECT_EQ(failureOf([&] { reader.read(iface, value.get()); }),
              "ThriftRpcBridge: Unable to construct a Thrift::ZOABinary object");
    EXPECT_EQ(reader.position(), 7u) << "the text is consumed";
  }
  {
    const std::string blob = hex("08 00 00 00 61 62 63");
    BlobReader reader(&m_bridge, blob);
    EXPECT_NE(failureOf([&] { reader.read(iface, value.get()); }).find("Malformed value blob"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace marshal_test
