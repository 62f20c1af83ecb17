// ZOABinary value helpers, ZOA_DestroyBinary on nested values, reference holders and
// exception records; every test proves with the allocator's accounting that nothing leaks.
#include "ZOA/ZOAValues.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/HostMemory.h"
#include "ZOA/HostResultCodes.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAException_20.h"

namespace {

using ZOA::Values::OwnedValue;
namespace V = ZOA::Values;

// The tests below rely on the order and types of these members: they fix the offsets 0, 8 and 24
// in the exception data and the sizes 32 for Item and 120 for Order. Adding or moving a member
// means working those numbers out again.
const char kTypes[] = R"(<types>
  <struct name="SupportTest.Item">
    <member name="flag" type="ZOA.Bool"/>
    <member name="label" type="ZOA.ZOAString"/>
    <member name="weight" type="ZOA.Real64"/>
  </struct>
  <sequence name="SupportTest.Items" of="SupportTest.Item"/>
  <struct name="SupportTest.Order">
    <member name="id" type="ZOA.Int16"/>
    <member name="items" type="SupportTest.Items"/>
    <member name="note" type="ZOA.Any"/>
    <member name="title" type="ZOA.UString"/>
    <member name="wide" type="ZOA.WString"/>
  </struct>
  <exception name="SupportTest.BaseError" base="ZOA.ZOAException">
    <member name="severity" type="ZOA.Int8"/>
  </exception>
  <exception name="SupportTest.DerivedError" base="SupportTest.BaseError">
    <member name="where" type="ZOA.ZOAString"/>
    <member name="count" type="ZOA.Int32"/>
  </exception>
</types>)";

// Looks up one of the test types by name. The pointer does not own the type and is used after the
// local reference is gone, so the cache must keep the type alive.
ZOA::ZOATypeCode_20_0* type(const std::string& name) {
  // The comma expression loads the XML on the first call only. If loading throws, the static stays
  // uninitialised and the next call tries again.
  static bool loaded = (ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(kTypes, true, nullptr), true);
  (void)loaded;
  ZOA::TypeCodeRef t = ZOA::getCachedTypeCode_20_0(name);
  // A plain runtime_error, so a missing type cannot pass for the ZOASystemException_20 that some
  // tests expect.
  if (!t) throw std::runtime_error("test type missing: " + name);
  return t.get();
}

class ValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loads the types before the baseline is read; otherwise blocks allocated for type codes would
    // be counted as leaks of the first test.
    type("SupportTest.Order");
    m_liveBlocks = ZOA::Memory::liveBlocks();
  }
  // Runs after the locals of the test body are destroyed, so everything held by an OwnedValue must
  // be back by now.
  void TearDown() override { EXPECT_EQ(ZOA::Memory::liveBlocks(), m_liveBlocks) << "host blocks leaked"; }
  int64_t m_liveBlocks = 0;
};

TEST_F(ValuesTest, StringsAreNulTerminatedHostCopiesAndEmptyIsNull) {
  ZOAString s{0, 0, nullptr};
  // The explicit length 3 is needed because a plain literal would end at the embedded NUL.
  V::setString(s, std::string("a\0b", 3));
  EXPECT_EQ(s.length, 3);
  ASSERT_NE(s.text, nullptr);
  EXPECT_EQ(s.text[3], '\0');
  EXPECT_EQ(V::getString(s), std::string("a\0b", 3));
  V::setString(s, "replaced");  // the first text is freed
  // One block more than at the start: the text of "replaced" only.
  EXPECT_EQ(ZOA::Memory::liveBlocks(), m_liveBlocks + 1);
  // An empty string is stored as a null pointer with length 0, so no block remains to be freed.
  V::setString(s, "");
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(s.text, nullptr);
  // A negative length must read as empty and not be turned into a huge size.
  ZOAString hostile{-5, 0, nullptr};
  EXPECT_EQ(V::getString(hostile), "");

  ZOAWString w{0, 0, nullptr};
  V::setWString(w, u"\u00e4\u20ac!");
  EXPECT_EQ(w.length, 3);
  EXPECT_EQ(w.text[3], u'\0');
  EXPECT_EQ(V::getWString(w), u"\u00e4\u20ac!");
  ZOA_DestroyBinary(ZOA::getBuiltInTypeCode(ZOA::tk_wstring), &w);
  EXPECT_EQ(w.text, nullptr);
}

// A zeroed slot counts as a UString not yet constructed. Reading it gives an empty string, the
// first setUString builds the object in place, and destroying it returns the slot to zero.
TEST_F(ValuesTest, UStringIsConstructedInPlaceOnFirstUse) {
  OwnedValue u(ZOA::getBuiltInTypeCode(ZOA::tk_ustring));
  EXPECT_FALSE(V::isUStringConstructed(u.get()));
  EXPECT_EQ(V::getUString(u.get()), icu::UnicodeString());
  // The literal is split before the e because a hex escape takes in every hex digit that follows,
  // and e is one.
  V::setUString(u.get(), icu::UnicodeString::fromUTF8("Gr\xc3\xbc\xc3\x9f" "e"));
  EXPECT_TRUE(V::isUStringConstructed(u.get()));
  EXPECT_EQ(V::getUString(u.get()).length(), 5);
  u.clear();
  EXPECT_FALSE(V::isUStringConstructed(u.get())) << "destroyed and zeroed again";
}

// Builds a value with each kind of nested storage, destroys its contents through the type code
// alone, and uses the block count to show that every level was released.
TEST_F(ValuesTest, DestroyBinaryFreesANestedValueCompletely) {
  ZOA::ZOATypeCode_20_0* order = type("SupportTest.Order");
  ZOA::ZOATypeCode_20_0* item = type("SupportTest.Item");
  {
    OwnedValue value(order);
    V::member<int16_t>(value.get(), order, "id") = 7;
    // A reference into the value's own block. It can still be read after ZOA_DestroyBinary below,
    // because that call leaves this block allocated.
    ZOASequence& items = V::member<ZOASequence>(value.get(), order, "items");
    V::allocSequence(items, item, 3);
    for (int32_t i = 0; i < 3; ++i) {
      void* element = V::sequenceElement(items, item, i);
      V::member<bool>(element, item, "flag") = true;
      V::setString(V::member<ZOAString>(element, item, "label"), "item " + std::to_string(i));
      V::member<double>(element, item, "weight") = 1.5 * i;
    }
    ZOAAny& note = V::member<ZOAAny>(value.get(), order, "note");
    // setAny records the type and returns the content block, which is then filled as a ZOAString;
    // this makes two blocks, the content and its text.
    V::setString(*static_cast<ZOAString*>(V::setAny(note, ZOA::getTC_ZOA_ZOAString_20_0())), "urgent");
    // setUString takes the raw address of the slot, since it may have to construct the object
    // there: start of the value plus the member's offset. ICU keeps a text this short inside the
    // object, and it adds nothing to the host block count.
    V::setUString(static_cast<char*>(value.get()) + V::structureMember(order, "title").offset,
                  icu::UnicodeString("t"));
    V::setWString(V::member<ZOAWString>(value.get(), order, "wide"), u"w");
    // The value, the elements, three labels, the Any content and its text, the WString.
    EXPECT_EQ(ZOA::Memory::liveBlocks(), m_liveBlocks + 8);

    EXPECT_EQ(V::getString(V::member<ZOAString>(V::sequenceElement(items, item, 0), item, "label")), "item 0");
    EXPECT_EQ(V::member<double>(V::sequenceElement(items, item, 2), item, "weight"), 3.0);

    // Frees what the value refers to and zeroes the fields, but not the block itself. That one
    // goes when OwnedValue leaves the scope, and the zeroed fields keep its contents from being
    // freed twice.
    ZOA_DestroyBinary(order, value.get());
    EXPECT_EQ(ZOA::Memory::liveBlocks(), m_liveBlocks + 1) << "only the value's own block is left";
    EXPECT_EQ(items.count, 0);
    EXPECT_EQ(items.data, nullptr);
    EXPECT_EQ(note.typeCode, nullptr);
  }
  {
    ZOA::ZOATypeCode_20_0* int32 = ZOA::getBuiltInTypeCode(ZOA::tk_int32);
    ZOASequence numbers{0, 0, nullptr};
    V::allocSequence(numbers, int32, 4);
    V::element<int32_t>(numbers, int32, 3) = -9;
    EXPECT_EQ(static_cast<int32_t*>(numbers.data)[3], -9);
    // Index 0 is valid, so the error comes from the size: int64_t has 8 bytes, the element 4.
    EXPECT_THROW(V::element<int64_t>(numbers, int32, 0), ZOA::ZOASystemException_20);
    V::allocSequence(numbers, int32, 0);  // frees the old elements
    EXPECT_EQ(numbers.data, nullptr);
  }
  // Null arguments are ignored.
  ZOA_DestroyBinary(nullptr, nullptr);
  ZOA_DestroyBinary(order, nullptr);
}

// Each wrong use must throw kInvalidArgument with a message naming the type, member, index or
// size, instead of touching memory outside the value.
TEST_F(ValuesTest, MisuseIsReportedWithTheTypesInvolved) {
  ZOA::ZOATypeCode_20_0* order = type("SupportTest.Order");
  // Starts zeroed, so its items sequence has 0 elements and even index 0 is out of range.
  OwnedValue value(order);
  struct Case {
    std::function<void()> run;
    const char* text;
  } cases[] = {
      {[&] { V::member<int32_t>(value.get(), order, "id"); },
       "member: a value of ZOA.Int16 has 2 bytes, the C++ type 4"},
      {[&] { V::member<int16_t>(value.get(), order, "nothing"); },
       "structureMember: SupportTest.Order has no member nothing"},
      {[&] { V::structureMember(ZOA::getTC_ZOA_ZOAString_20_0(), "x"); },
       "structureMember: ZOA.ZOAString is not a structure"},
      {[&] { V::sequenceElement(V::member<ZOASequence>(value.get(), order, "items"), type("SupportTest.Item"), 0); },
       "sequenceElement: index 0 outside a sequence of 0 elements"},
      {[&] { V::allocSequence(V::member<ZOASequence>(value.get(), order, "items"), type("SupportTest.Item"), -1); },
       "allocSequence: negative count -1"},
      {[&] { value.as<int64_t>(); }, "OwnedValue::as: a value of SupportTest.Order has 120 bytes, the C++ type 8"},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const ZOA::ZOASystemException_20& e) {
      EXPECT_EQ(e.getCode(), ZOA::HostCodes::kInvalidArgument);
      EXPECT_EQ(e.getText(), c.text);
    }
  }
}

TEST_F(ValuesTest, ClassDataFollowsTheClassChainBaseFirstAndAligned) {
  ZOA::ZOATypeCode_20_0* derived = type("SupportTest.DerivedError");
  // severity (Int8) at 0; where (String, 8-aligned) at 8; count (Int32) at 24.
  EXPECT_EQ(V::classDataMember(derived, "severity").offset, 0u);
  EXPECT_EQ(V::classDataMember(derived, "where").offset, 8u);
  EXPECT_EQ(V::classDataMember(derived, "count").offset, 24u);
  // count ends at 28, and the size is rounded up to the 8-byte alignment of the String, giving 32.
  EXPECT_EQ(derived->bridgeData().classDataSize, 32u);

  ZOAExceptionRecord exc{};
  void* data = V::raiseException(exc, derived, "first");
  EXPECT_EQ(exc.classData, data);
  // classMember finds the type through the record itself, so it needs a record that has already
  // been raised.
  V::classMember<int8_t>(exc, "severity") = 3;
  V::setString(V::classMember<ZOAString>(exc, "where"), "checkout");
  V::classMember<int32_t>(exc, "count") = 12;
  // Reads count at its raw offset, showing that access by name and the computed layout agree.
  EXPECT_EQ(*static_cast<int32_t*>(static_cast<void*>(static_cast<char*>(data) + 24)), 12);

  // A second raise replaces the class, the text and the class data block; the String
  // inside the old class data is the caller's to destroy first, as here.
  ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAException_20_0(), &exc);
  // The type code passed was the root class, yet the record held a DerivedError. The text in where
  // must have been freed too, or TearDown would report its block.
  EXPECT_FALSE(V::isRaised(exc));
  V::setSystemException(exc, 2026000000, "ThriftRpc Bridge: something");
  EXPECT_EQ(exc.typeCode, ZOA::getTC_ZOA_ZOASystemException_20_0());
  EXPECT_EQ(V::systemExceptionCode(exc), 2026000000);
  EXPECT_EQ(V::getString(exc.text), "ThriftRpc Bridge: something");
  V::setSystemException(exc, 5, "again");  // replaces without leaking
  EXPECT_EQ(V::systemExceptionCode(exc), 5);
  V::clearException(exc);
  EXPECT_EQ(exc.typeCode, nullptr);
  EXPECT_EQ(exc.text.text, nullptr);
  EXPECT_EQ(exc.classData, nullptr);

  // The root class has no class data of its own, but a raised record still has a block.
  V::raiseException(exc, ZOA::getTC_ZOA_ZOAException_20_0(), "root");
  EXPECT_TRUE(V::isRaised(exc));
  // The code is 0 for a raised exception that is not a system exception, so 0 alone does not mean
  // that nothing was raised; isRaised answers that.
  EXPECT_EQ(V::systemExceptionCode(exc), 0);
  V::clearException(exc);
  // Item is a structure, not an exception class. The refusal must leave the record cleared, as the
  // next check shows.
  EXPECT_THROW(V::raiseException(exc, type("SupportTest.Item"), "x"), ZOA::ZOASystemException_20);
  EXPECT_FALSE(V::isRaised(exc));
}

TEST_F(ValuesTest, ReferenceHoldersComeFromTheHostAllocator) {
  using namespace ZOA::Framework::Bridges;
  ZOAReferenceHolder* holder = newReferenceHolder("812 4096__Thrift__192.0.2.5:32768-0000000000001000/");
  // Two blocks, the holder and its text, and freeReferenceHolder has to release both. Passing it
  // null is allowed.
  EXPECT_EQ(ZOA::Memory::liveBlocks(), m_liveBlocks + 2);
  EXPECT_EQ(holder->length, 51);
  EXPECT_EQ(holder->text[51], '\0');
  EXPECT_STREQ(holder->text, "812 4096__Thrift__192.0.2.5:32768-0000000000001000/");
  freeReferenceHolder(holder);
  freeReferenceHolder(nullptr);
}

TEST_F(ValuesTest, BridgeDataIsTheTypeCodesOwn) {
  ZOA::ZOATypeCode_20_0* item = type("SupportTest.Item");
  // Compares addresses: the bridge data is the type code's own object, not a copy, and a null type
  // code gives null.
  EXPECT_EQ(ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(item), &item->bridgeData());
  // flag takes 1 byte padded to 8, label 16 and weight 8, which makes 32.
  EXPECT_EQ(ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(item)->size, 32u);
  EXPECT_EQ(ZOA::ZOABinary::getZOABinaryTypeCodeBridgeData(nullptr), nullptr);
}

TEST_F(ValuesTest, OwnedValueMovesAdoptsAndReleases) {
  ZOA::ZOATypeCode_20_0* str = ZOA::getTC_ZOA_ZOAString_20_0();
  OwnedValue a(str);
  V::setString(a.as<ZOAString>(), "moved");
  // Moving leaves a empty, so only b destroys the value.
  OwnedValue b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(V::getString(b.as<ZOAString>()), "moved");
  // release gives up ownership without freeing. Until adopt takes the block, nothing else would
  // free it, and adopt needs the same type code because destruction follows it.
  void* block = b.release();
  EXPECT_FALSE(b);
  OwnedValue c = OwnedValue::adopt(str, block);
  EXPECT_EQ(V::getString(c.as<ZOAString>()), "moved");
  c = OwnedValue(ZOA::getBuiltInTypeCode(ZOA::tk_int32));  // the String is destroyed here
  // Only the Int32 block held by c is left; the String's block and its text are both gone.
  EXPECT_EQ(ZOA::Memory::liveBlocks(), m_liveBlocks + 1);
}

}  // namespace
