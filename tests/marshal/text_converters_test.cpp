/*
 * Pins the wire form of the three string types and of type codes, in both directions, together
 * with what decoding does to the memory of the target value. Strings start with a 32-bit count,
 * but the width of what follows differs: one byte, a four-byte slot or a two-byte unit per
 * element. A type code travels as a name and an XML definition, and the reader resolves it against
 * the types the process already knows, loading the definition when the name is new.
 */
#include <cstring>

#include "TestTypes.h"

namespace marshal_test {
namespace {

using ZOA::getTC_ZOA_ZOAString_20_0;

class TextConvertersTest : public TypedMarshalTest {};

TEST_F(TextConvertersTest, StringTravelsAsLengthAndBytes) {
  OwnedValue value(getTC_ZOA_ZOAString_20_0());
  ZOA::Values::setString(value.as<ZOAString>(), "abc");
  EXPECT_EQ(toHex(encode(value.type(), value.get())), toHex(hex("03 00 00 00 61 62 63")));

  OwnedValue back(getTC_ZOA_ZOAString_20_0());
  // Taken after the OwnedValue exists, so the difference counts only what decode allocates: 3
  // bytes of text plus the NUL, which is not on the wire.
  const int64_t before = ZOA::Memory::liveBytes();
  decode(hex("03 00 00 00 61 62 63"), back.type(), back.get());
  const ZOAString& s = back.as<ZOAString>();
  ASSERT_EQ(s.length, 3);
  EXPECT_EQ(std::memcmp(s.text, "abc", 4), 0) << "text and its NUL";
  EXPECT_EQ(ZOA::Memory::liveBytes() - before, 4) << "one allocation of length + 1";
}

TEST_F(TextConvertersTest, EmptyAndNullStringsTravelAsZero) {
  OwnedValue empty(getTC_ZOA_ZOAString_20_0());
  EXPECT_EQ(toHex(encode(empty.type(), empty.get())), "00 00 00 00");

  // A length without text is still the empty string.
  OwnedValue lengthOnly(getTC_ZOA_ZOAString_20_0());
  // The writer has to go by the text pointer; trusting the length would make it read five bytes
  // from null.
  lengthOnly.as<ZOAString>().length = 5;
  EXPECT_EQ(toHex(encode(lengthOnly.type(), lengthOnly.get())), "00 00 00 00");

  OwnedValue back(getTC_ZOA_ZOAString_20_0());
  // Existing text shows that a zero length clears the target instead of leaving it alone.
  ZOA::Values::setString(back.as<ZOAString>(), "old");
  decode(hex("00 00 00 00"), back.type(), back.get());
  EXPECT_EQ(back.as<ZOAString>().text, nullptr);
  EXPECT_EQ(back.as<ZOAString>().length, 0);
}

TEST_F(TextConvertersTest, WStringSendsOneSlotPerCodeUnit) {
  OwnedValue value(type("ZOA.WString"));
  ZOA::Values::setWString(value.as<ZOAWString>(), u"ab");
  // Each 16-bit unit is widened to a 32-bit slot, so "ab" takes 4 + 2 * 4 = 12 bytes.
  const std::string wire = hex("02 00 00 00 61 00 00 00 62 00 00 00");
  EXPECT_EQ(toHex(encode(value.type(), value.get())), toHex(wire));

  // A buffer of the same length is reused.
  OwnedValue back(type("ZOA.WString"));
  ZOA::Values::setWString(back.as<ZOAWString>(), u"xy");
  // Kept from before the decode: an equal pointer afterwards means that the units were written
  // over "xy" in place.
  const char16_t* buffer = back.as<ZOAWString>().text;
  decode(wire, back.type(), back.get());
  EXPECT_EQ(back.as<ZOAWString>().text, buffer);
  EXPECT_EQ(back.as<ZOAWString>().length, 2);
  EXPECT_EQ(std::u16string(back.as<ZOAWString>().text, 3), std::u16string(u"ab\0", 3));
}

TEST_F(TextConvertersTest, WStringOfAnotherLengthGetsANewBuffer) {
  OwnedValue back(type("ZOA.WString"));
  // Three units against the one that arrives, so the buffer does not fit the new length. The zero
  // count after that drops the buffer altogether.
  ZOA::Values::setWString(back.as<ZOAWString>(), u"xyz");
  decode(hex("01 00 00 00 41 00 00 00"), back.type(), back.get());
  EXPECT_EQ(ZOA::Values::getWString(back.as<ZOAWString>()), u"A");
  decode(hex("00 00 00 00"), back.type(), back.get());
  EXPECT_EQ(back.as<ZOAWString>().text, nullptr);
}

TEST_F(TextConvertersTest, UStringSendsUtf16Units) {
  OwnedValue value(type("ZOA.UString"));
  ZOA::Values::setUString(value.get(), icu::UnicodeString(u"ab"));
  // Units stay 16 bits wide here, so the same "ab" takes 8 bytes where a WString takes 12.
  EXPECT_EQ(toHex(encode(value.type(), value.get())), toHex(hex("02 00 00 00 61 00 62 00")));

  OwnedValue back(type("ZOA.UString"));
  decode(hex("02 00 00 00 61 00 62 00"), back.type(), back.get());
  EXPECT_EQ(ZOA::Values::getUString(back.get()), icu::UnicodeString(u"ab"));
}

TEST_F(TextConvertersTest, UStringCountZeroConstructsAnEmptyString) {
  OwnedValue back(type("ZOA.UString"));
  // The other two string types become a null pointer at count 0; this one must still end up as a
  // constructed object, which is why that is checked before its content.
  decode(hex("00 00 00 00"), back.type(), back.get());
  EXPECT_TRUE(ZOA::Values::isUStringConstructed(back.get()));
  EXPECT_TRUE(ZOA::Values::getUString(back.get()).isEmpty());
}

class TypeCodeConvertersTest : public TypedMarshalTest {};

TEST_F(TypeCodeConvertersTest, NullTypeCodeTakesFourBytes) {
  OwnedValue value(ZOA::getTC_ZOA_ZOATypeCode_20_0());
  // Only the zero name length is sent. No definition length follows it, or there would be eight
  // bytes.
  EXPECT_EQ(toHex(encode(value.type(), value.get())), "00 00 00 00");
  OwnedValue back(ZOA::getTC_ZOA_ZOATypeCode_20_0());
  decode(hex("00 00 00 00"), back.type(), back.get());
  EXPECT_EQ(back.as<ZOATypeCode_20_0*>(), nullptr);
}

TEST_F(TypeCodeConvertersTest, TypeTravelsAsNameAndDefinition) {
  ZOATypeCode_20_0* pair = type("T.Pair");
  OwnedValue value(ZOA::getTC_ZOA_ZOATypeCode_20_0());
  // The value needs a reference of its own: retain adds one and detach hands it over.
  value.as<ZOATypeCode_20_0*>() = ZOA::TypeCodeRef::retain(pair).detach();
  const std::string wire = encode(value.type(), value.get());
  EXPECT_EQ(toHex(wire), toHex(typeCodeBytes(pair)));

  // Read once the first value holds its reference, so the + 1 below belongs to the decoded value
  // alone.
  const int32_t references = pair->referenceCount();
  OwnedValue back(ZOA::getTC_ZOA_ZOATypeCode_20_0());
  decode(wire, back.type(), back.get());
  EXPECT_EQ(back.as<ZOATypeCode_20_0*>(), pair);
  EXPECT_EQ(pair->referenceCount(), references + 1) << "the value holds one reference";
}

TEST_F(TypeCodeConvertersTest, ReceiverLearnsAnUnknownTypeFromItsDefinition) {
  const std::string name = "T.LearntFromTheWire";
  const std::string definition =
      "<types><struct name=\"" + name + "\"><member name=\"x\" type=\"ZOA.Int32\"/></struct></types>";
  // The name must be new to the process, because a cached type would resolve even without its
  // definition, as KnownNameWithoutDefinitionResolvesFromTheCache shows.
  ASSERT_FALSE(ZOA::getCachedTypeCode_20_0(name, false));
  OwnedValue back(ZOA::getTC_ZOA_ZOATypeCode_20_0());
  decode(prefixed(name) + prefixed(definition), back.type(), back.get());
  ASSERT_NE(back.as<ZOATypeCode_20_0*>(), nullptr);
  EXPECT_EQ(back.as<ZOATypeCode_20_0*>()->getName(), name);
  EXPECT_EQ(back.as<ZOATypeCode_20_0*>()->getMemberCount(), 1u);
}

TEST_F(TypeCodeConvertersTest, UnknownNameWithoutDefinitionIsNull) {
  OwnedValue back(ZOA::getTC_ZOA_ZOATypeCode_20_0());
  decode(prefixed("T.NeverDefined") + hex("00 00 00 00"), back.type(), back.get());
  EXPECT_EQ(back.as<ZOATypeCode_20_0*>(), nullptr);
}

TEST_F(TypeCodeConvertersTest, KnownNameWithoutDefinitionResolvesFromTheCache) {
  OwnedValue back(ZOA::getTC_ZOA_ZOATypeCode_20_0());
  // The same form as in the test above, a name and a zero definition length; only the cache makes
  // the outcome differ.
  decode(prefixed("T.Pair") + hex("00 00 00 00"), back.type(), back.get());
  EXPECT_EQ(back.as<ZOATypeCode_20_0*>(), type("T.Pair"));
}

TEST_F(TypeCodeConvertersTest, DefinitionThatDoesNotLoadLeavesTheNameUnresolved) {
  OwnedValue back(ZOA::getTC_ZOA_ZOATypeCode_20_0());
  // Neither element is closed, so the XML cannot be parsed. The failure stays inside the reader:
  // decode returns normally and the type code is null.
  decode(prefixed("T.Broken") + prefixed("<types><struct name=\"T.Broken\">"), back.type(),
         back.get());
  EXPECT_EQ(back.as<ZOATypeCode_20_0*>(), nullptr);
}

}  // namespace
}  // namespace marshal_test
