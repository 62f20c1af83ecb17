/*
 * Checks the wire form of sequences, arrays, structures and Any values against literal bytes, and
 * then that decoding gives the same values back. In memory, members are aligned and small elements
 * are packed, while on the wire each has a slot of its own size and structures have no padding.
 * Larger values go through roundTrip, which compares two encodings. Because equal bytes cannot
 * show that the first encoding was complete, the tests that use it also look at decoded members.
 * Kinds without a converter must fail with the name of the offending type.
 */
#include <cstring>
#include <ostream>

#include "TestTypes.h"

namespace marshal_test {
namespace {

using ZOA::Values::member;

class CompositeConvertersTest : public TypedMarshalTest {
 protected:
  // Encodes, decodes into a fresh value and encodes that again: the bytes must agree.
  std::string roundTrip(const OwnedValue& value, OwnedValue& back) {
    const std::string wire = encode(value.type(), value.get());
    decode(wire, back.type(), back.get());
    // The comparison is in hex so that a failure prints readable bytes. A member dropped by both
    // encodings would still compare equal, so callers check the decoded value as well.
    EXPECT_EQ(toHex(encode(back.type(), back.get())), toHex(wire));
    return wire;
  }
};

TEST_F(CompositeConvertersTest, SequenceOfInt32) {
  ZOATypeCode_20_0* seqType = type("T.Int32Seq");
  OwnedValue value(seqType);
  auto* elements = static_cast<int32_t*>(
      ZOA::Values::allocSequence(value.as<ZOASequence>(), type("ZOA.Int32"), 3));
  elements[0] = 1;
  elements[1] = 2;
  elements[2] = 3;
  // The count comes first as a 4-byte little-endian number, then three 4-byte elements, 16 bytes
  // in total.
  const std::string wire = hex("03 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00");
  EXPECT_EQ(toHex(encode(seqType, value.get())), toHex(wire));

  OwnedValue back(seqType);
  // The baselines are taken once the empty target exists, so the differences below belong to the
  // decode alone: one block of 3 x 4 = 12 bytes.
  const int64_t blocks = ZOA::Memory::liveBlocks();
  const int64_t bytes = ZOA::Memory::liveBytes();
  decode(wire, seqType, back.get());
  EXPECT_EQ(ZOA::Memory::liveBlocks() - blocks, 1) << "all elements in one allocation";
  EXPECT_EQ(ZOA::Memory::liveBytes() - bytes, 12);
  ASSERT_EQ(back.as<ZOASequence>().count, 3);
  // The elements pointer still refers to the storage of the first value, which lives until the end
  // of the test.
  EXPECT_EQ(std::memcmp(back.as<ZOASequence>().data, elements, 12), 0);
}

TEST_F(CompositeConvertersTest, SequenceWithoutElementsIsABareZero) {
  OwnedValue value(type("T.Int32Seq"));
  // No storage was allocated, so the encoder has to go by the missing data and write 0. Writing
  // the count of 2 would promise elements that do not follow.
  value.as<ZOASequence>().count = 2;  // a count without elements
  EXPECT_EQ(toHex(encode(value.type(), value.get())), "00 00 00 00");
  OwnedValue back(type("T.Int32Seq"));
  decode(hex("00 00 00 00"), back.type(), back.get());
  EXPECT_EQ(back.as<ZOASequence>().count, 0);
  EXPECT_EQ(back.as<ZOASequence>().data, nullptr);
}

// The memory and wire fields are hex text for the same elements in their two layouts. The memory
// text has to be exactly count times the element's size in memory, because the test copies all of
// it into the allocated sequence.
struct ElementCase {
  const char* name;
  const char* sequenceType;
  const char* elementType;
  const char* memory;  // the elements back to back
  int32_t count;
  const char* wire;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const ElementCase& c, std::ostream* out) { *out << c.name; }

class SequenceWireTest : public CompositeConvertersTest,
                         public ::testing::WithParamInterface<ElementCase> {};

// Fixed-size elements move in blocks; the bytes are those of one slot per element.
TEST_P(SequenceWireTest, ElementsTravelInTheirSlots) {
  const ElementCase& c = GetParam();
  OwnedValue value(type(c.sequenceType));
  const std::string memory = hex(c.memory);
  void* data = ZOA::Values::allocSequence(value.as<ZOASequence>(), type(c.elementType), c.count);
  std::memcpy(data, memory.data(), memory.size());
  EXPECT_EQ(toHex(encode(value.type(), value.get())), toHex(hex(c.wire)));
  OwnedValue back(type(c.sequenceType));
  decode(hex(c.wire), back.type(), back.get());
  // Structure padding takes part in this comparison, so the gap after an Int8 member must come out
  // of the decode as zeros.
  EXPECT_EQ(toHex(std::string(static_cast<const char*>(back.as<ZOASequence>().data), memory.size())),
            toHex(memory));
}

// An Int8 fills a 2-byte slot padded with zero and not sign-extended, so -1 is "ff 00". A WChar
// grows from 2 to 4 bytes. A Pair takes 8 bytes in memory, 1 + 3 padding + 4, but 2 + 4 = 6 on the
// wire, so two of them make 4 + 12 = 16 bytes with the count.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SequenceWireTest,
    ::testing::Values(
        ElementCase{"Int8", "T.Int8Seq", "ZOA.Int8", "ff 05", 2, "02 00 00 00 ff 00 05 00"},
        ElementCase{"Bool", "T.BoolSeq", "ZOA.Bool", "00 01", 2, "02 00 00 00 00 00 01 00"},
        ElementCase{"WChar", "T.WCharSeq", "ZOA.WChar", "ac 20 41 00", 2,
                    "02 00 00 00 ac 20 00 00 41 00 00 00"},
        ElementCase{"Int16Vector", "T.Int16Vec", "ZOA.Int16", "fe ff", 1, "01 00 00 00 fe ff"},
        ElementCase{"Real64", "T.Real64Seq", "ZOA.Real64", "00 00 00 00 00 00 f0 3f", 1,
                    "01 00 00 00 00 00 00 00 00 00 f0 3f"},
        ElementCase{"Pair", "T.PairSeq", "T.Pair", "ff 00 00 00 07 00 00 00 01 00 00 00 02 00 00 00",
                    2, "02 00 00 00 ff 00 07 00 00 00 01 00 02 00 00 00"}),
    [](const ::testing::TestParamInfo<ElementCase>& tested) { return tested.param.name; });

TEST_F(CompositeConvertersTest, StructureMembersAreAligned) {
  ZOATypeCode_20_0* pairType = type("T.Pair");
  OwnedValue value(pairType);
  member<int8_t>(value.get(), pairType, "a") = -1;
  member<int32_t>(value.get(), pairType, "b") = 7;
  // The last check of this test reads at a literal offset of 4, so the layout is asserted first.
  ASSERT_EQ(ZOA::Values::structureMember(pairType, "b").offset, 4u);
  // The slot of "a" is 2 bytes and "b" follows directly. The 3 padding bytes from memory do not
  // travel.
  EXPECT_EQ(toHex(encode(pairType, value.get())), "ff 00 07 00 00 00");
  OwnedValue back(pairType);
  decode(hex("ff 00 07 00 00 00"), pairType, back.get());
  EXPECT_EQ(*reinterpret_cast<int32_t*>(static_cast<char*>(back.get()) + 4), 7);
}

TEST_F(CompositeConvertersTest, ArraysHaveNoCount) {
  OwnedValue reals(type("T.Real64x4"));
  const double values[] = {1.0, -2.5, 0.0, 3.0};
  std::memcpy(reals.get(), values, sizeof values);
  // Both sides pass through toHex because the literal is grouped with irregular spaces. Four reals
  // give exactly 32 bytes: the length is part of the array type, so no count is written.
  EXPECT_EQ(toHex(encode(reals.type(), reals.get())),
            toHex(hex("00 00 00 00 00 00 f0 3f  00 00 00 00 00 00 04 c0"
                      "00 00 00 00 00 00 00 00  00 00 00 00 00 00 08 40")));
  OwnedValue bytes(type("T.Int8x4"));
  std::memcpy(bytes.get(), hex("01 02 03 ff").data(), 4);
  // Array elements use the same 2-byte slots as Int8 elements of a sequence, so 4 bytes in memory
  // become 8.
  EXPECT_EQ(toHex(encode(bytes.type(), bytes.get())), "01 00 02 00 03 00 ff 00");

  OwnedValue back(type("T.Real64x4"));
  decode(encode(reals.type(), reals.get()), back.type(), back.get());
  EXPECT_EQ(std::memcmp(back.get(), values, sizeof values), 0);
}

TEST_F(CompositeConvertersTest, AnyTravelsAsTypeCodeThenContent) {
  OwnedValue value(type("ZOA.Any"));
  *static_cast<int32_t*>(ZOA::Values::setAny(value.as<ZOAAny>(), type("ZOA.Int32"))) = 5;
  const std::string wire = encode(value.type(), value.get());
  EXPECT_EQ(toHex(wire), toHex(typeCodeBytes(type("ZOA.Int32")) + hex("05 00 00 00")));
  OwnedValue back(type("ZOA.Any"));
  decode(wire, back.type(), back.get());
  // Type codes are compared by address: decoding a type's name has to yield the very object that
  // the cache returns for it.
  EXPECT_EQ(back.as<ZOAAny>().typeCode, type("ZOA.Int32"));
  EXPECT_EQ(ZOA::Values::anyContent<int32_t>(back.as<ZOAAny>()), 5);
}

TEST_F(CompositeConvertersTest, AnyWithoutContentIsEmpty) {
  OwnedValue value(type("ZOA.Any"));
  // The type code is set but the content stays null. The encoder then drops the type as well and
  // writes the same four zero bytes as for an empty Any, so the type does not survive the trip.
  value.as<ZOAAny>().typeCode = ZOA::TypeCodeRef::retain(type("ZOA.Int32")).detach();
  EXPECT_EQ(toHex(encode(value.type(), value.get())), "00 00 00 00");
  OwnedValue back(type("ZOA.Any"));
  decode(hex("00 00 00 00"), back.type(), back.get());
  EXPECT_EQ(back.as<ZOAAny>().typeCode, nullptr);
  EXPECT_EQ(back.as<ZOAAny>().value, nullptr);
}

TEST_F(CompositeConvertersTest, EveryKindRoundTrips) {
  ZOATypeCode_20_0* t = type("T.Everything");
  OwnedValue value(t);
  void* v = value.get();
  // The numbers lie at or near the ends of their ranges or use the top bit, for example 61000 in a
  // UInt16 and 4000000000 in a UInt32, so a converter that narrowed them or took the wrong sign
  // would change them.
  member<int8_t>(v, t, "i8") = -8;
  member<uint8_t>(v, t, "u8") = 200;
  member<int16_t>(v, t, "i16") = -1600;
  member<uint16_t>(v, t, "u16") = 61000;
  member<int32_t>(v, t, "i32") = -320000;
  member<uint32_t>(v, t, "u32") = 4000000000u;
  member<int64_t>(v, t, "i64") = INT64_MIN;
  member<uint64_t>(v, t, "u64") = UINT64_MAX;
  member<float>(v, t, "r32") = 1.5f;
  // Negative zero compares equal to 0.0, so only the bytes can show whether its sign was written.
  member<double>(v, t, "r64") = -0.0;
  member<char>(v, t, "ch") = 'z';
  ZOA::Values::setString(member<ZOAString>(v, t, "str"), "text");
  member<uint16_t>(v, t, "wch") = 0x20AC;
  ZOA::Values::setWString(member<ZOAWString>(v, t, "wstr"), u"wide");
  member<uint8_t>(v, t, "flag") = 1;
  ZOA::Values::setString(
      *static_cast<ZOAString*>(ZOA::Values::setAny(member<ZOAAny>(v, t, "any"), type("ZOA.ZOAString"))),
      "in any");
  member<ZOATypeCode_20_0*>(v, t, "tc") = ZOA::TypeCodeRef::retain(type("T.Pair")).detach();
  member<uint16_t>(v, t, "uch") = 0xE9;
  const ZOA::Values::MemberSlot ustr = ZOA::Values::structureMember(t, "ustr");
  // The UString is passed by raw address, the start of the structure plus the member's offset. The
  // same offset serves to read it back from the decoded value below.
  ZOA::Values::setUString(static_cast<char*>(v) + ustr.offset, icu::UnicodeString(u"\u00e9t\u00e9"));
  auto* shorts = static_cast<int16_t*>(
      ZOA::Values::allocSequence(member<ZOASequence>(v, t, "vec"), type("ZOA.Int16"), 2));
  shorts[0] = 1;
  shorts[1] = -1;
  void* pairs = ZOA::Values::allocSequence(member<ZOASequence>(v, t, "seq"), type("T.Pair"), 1);
  member<int32_t>(pairs, type("T.Pair"), "b") = 99;
  member<uint32_t>(v, t, "colour") = 1;
  // The embedded pair is reached in two steps: the offset of "pair" in the outer structure gives
  // its start, and the member lookup in T.Pair then adds the offset of "a".
  member<int8_t>(static_cast<char*>(v) + ZOA::Values::structureMember(t, "pair").offset,
                 type("T.Pair"), "a") = 3;
  std::memcpy(static_cast<char*>(v) + ZOA::Values::structureMember(t, "arr").offset, "\x01\x02\x03\x04", 4);
  member<ZOAResult_20_0>(v, t, "result").errorCode = 17;
  member<ZOAResult_20_0>(v, t, "result").messageId = 4;

  OwnedValue back(t);
  roundTrip(value, back);
  void* b = back.get();
  // These are samples of members of different kinds, to show that the first encoding carried real
  // values and not just bytes that repeat.
  EXPECT_EQ(member<int64_t>(b, t, "i64"), INT64_MIN);
  EXPECT_EQ(member<uint64_t>(b, t, "u64"), UINT64_MAX);
  EXPECT_EQ(ZOA::Values::getString(member<ZOAString>(b, t, "str")), "text");
  EXPECT_EQ(ZOA::Values::getWString(member<ZOAWString>(b, t, "wstr")), u"wide");
  EXPECT_EQ(ZOA::Values::getUString(static_cast<char*>(b) + ustr.offset),
            icu::UnicodeString(u"\u00e9t\u00e9"));
  EXPECT_EQ(member<ZOATypeCode_20_0*>(b, t, "tc"), type("T.Pair"));
  EXPECT_EQ(ZOA::Values::getString(ZOA::Values::anyContent<ZOAString>(member<ZOAAny>(b, t, "any"))),
            "in any");
  EXPECT_EQ(member<ZOAResult_20_0>(b, t, "result").errorCode, 17u);
  EXPECT_EQ(member<uint8_t>(b, t, "flag"), 1);
}

// A sequence of structures, each holding an Any that holds a sequence, and a sequence of
// strings: every level goes through the tables.
TEST_F(CompositeConvertersTest, DeepNestingRoundTrips) {
  ZOATypeCode_20_0* holderType = type("T.Holder");
  OwnedValue value(type("T.HolderSeq"));
  void* holders = ZOA::Values::allocSequence(value.as<ZOASequence>(), holderType, 3);
  for (int i = 0; i < 3; ++i) {
    void* h = static_cast<char*>(holders) + i * holderType->bridgeData().size;
    member<int16_t>(h, holderType, "tag") = static_cast<int16_t>(i);
    void* inner = ZOA::Values::setAny(member<ZOAAny>(h, holderType, "value"), type("T.Int32Seq"));
    // Holder i gets i + 1 numbers of the form 10 * i + k, so the lengths differ and an element
    // read from the wrong holder is noticed. Holder 2 gets 20, 21 and 22.
    auto* numbers = static_cast<int32_t*>(
        ZOA::Values::allocSequence(*static_cast<ZOASequence*>(inner), type("ZOA.Int32"), i + 1));
    for (int k = 0; k <= i; ++k) numbers[k] = 10 * i + k;
    void* names = ZOA::Values::allocSequence(member<ZOASequence>(h, holderType, "names"),
                                             type("ZOA.ZOAString"), 2);
    // The second name stays unset, so a string without content travels in each holder too.
    ZOA::Values::setString(static_cast<ZOAString*>(names)[0], "n" + std::to_string(i));
  }
  OwnedValue back(type("T.HolderSeq"));
  roundTrip(value, back);
  // The last holder starts at twice the structure's size. Reaching it intact means that the
  // variable-length contents of the two before it were consumed exactly. Its third number is 10 *
  // 2 + 2 = 22.
  void* last = static_cast<char*>(back.as<ZOASequence>().data) + 2 * holderType->bridgeData().size;
  const ZOAAny& any = member<ZOAAny>(last, holderType, "value");
  ASSERT_EQ(any.typeCode, type("T.Int32Seq"));
  const auto& numbers = *static_cast<const ZOASequence*>(any.value);
  ASSERT_EQ(numbers.count, 3);
  EXPECT_EQ(static_cast<const int32_t*>(numbers.data)[2], 22);
}

// The member field holds the name of the member's type, such as "T.Null", because that is what the
// message reports. The member itself is called "n".
struct UnsupportedCase {
  const char* structure;
  const char* member;
};
void PrintTo(const UnsupportedCase& c, std::ostream* out) { *out << c.structure; }

class UnsupportedKindTest : public CompositeConvertersTest,
                            public ::testing::WithParamInterface<UnsupportedCase> {};

TEST_P(UnsupportedKindTest, MemberOfAKindWithoutConverterFailsBothWays) {
  const UnsupportedCase& c = GetParam();
  OwnedValue value(type(c.structure));
  const std::string expected = std::string("ThriftRpcBridge: Unsupported data type ") + c.member;
  EXPECT_EQ(failureOf([&] { encode(value.type(), value.get()); }), expected);
  // Eight bytes are enough that the read does not fail for lack of input. For T.WithNull the Int32
  // member takes the first four, and the failure comes at the member after it.
  const std::string blob = hex("01 00 00 00 00 00 00 00");
  BlobReader reader(&m_bridge, blob);
  EXPECT_EQ(failureOf([&] { reader.read(value.type(), value.get()); }), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnsupportedKindTest,
                         ::testing::Values(UnsupportedCase{"T.WithNull", "T.Null"},
                                           UnsupportedCase{"T.WithPointer", "T.Pointer"},
                                           UnsupportedCase{"T.WithMap", "T.Map"},
                                           UnsupportedCase{"T.WithUnion", "T.Union"}));

TEST_F(CompositeConvertersTest, VoidIsNotAValue) {
  // The Int32 value merely supplies an address. The type passed to encode is Void, which has to be
  // refused when it is the outermost type and not only as a member.
  OwnedValue value(type("ZOA.Int32"));
  EXPECT_EQ(failureOf([&] { encode(type("ZOA.Void"), value.get()); }),
            "ThriftRpcBridge: Unsupported data type ZOA.Void");
}

}  // namespace
}  // namespace marshal_test
