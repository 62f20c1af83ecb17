/*
 * Pins the slot each listed primitive kind takes in the blob and the memory a reader builds from
 * it. One table drives both writing and reading; a second feeds the reader slots that differ from
 * what the writer sends. The enum tests then show that ordinals are checked when read, alone or in
 * a sequence, but not when written.
 */
#include <cstring>
#include <ostream>

#include "TestTypes.h"

namespace marshal_test {
namespace {

// Copies raw bytes, so `bytes` must not exceed the size of the value's type.
std::string memoryOf(const OwnedValue& value, size_t bytes) {
  return std::string(static_cast<const char*>(value.get()), bytes);
}

struct PrimitiveCase {
  const char* name;
  int32_t kind;
  // Bytes are listed in memory order, low byte first: 0x1234 is "34 12".
  const char* memory;    // the value in memory
  const char* wire;      // its slot in the blob
  // Differs from `memory` where the writer normalises: a Bool of 02 is sent as 01 00 and comes
  // back as 01.
  const char* readBack;  // the memory the reader builds from the slot
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const PrimitiveCase& c, std::ostream* out) { *out << c.name; }

class PrimitiveWireTest : public MarshalTest, public ::testing::WithParamInterface<PrimitiveCase> {};

TEST_P(PrimitiveWireTest, WritesTheSlotAndReadsItBack) {
  const PrimitiveCase& c = GetParam();
  const std::string memory = hex(c.memory);
  OwnedValue value(builtIn(c.kind));
  // Copying raw bytes brings patterns such as a Bool of 2 or a NaN payload to the writer
  // unchanged.
  std::memcpy(value.get(), memory.data(), memory.size());
  EXPECT_EQ(toHex(encode(value.type(), value.get())), toHex(hex(c.wire)));

  OwnedValue back(builtIn(c.kind));
  // Decodes the slot from the table, not the writer's output, so a wrong writer cannot hide a
  // wrong reader.
  decode(hex(c.wire), back.type(), back.get());
  EXPECT_EQ(toHex(memoryOf(back, memory.size())), toHex(hex(c.readBack)));
}

// One-byte kinds are padded with 00 to two bytes whatever their sign, so Int8 -1 is ff 00. WChar
// widens from two bytes to four, while UChar stays at two. Negative zero and the NaN payload must
// survive bit for bit. The case name becomes part of the test name, so it must be unique and free
// of spaces.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PrimitiveWireTest,
    ::testing::Values(
        PrimitiveCase{"Int8Minus1", ZOA::tk_int8, "ff", "ff 00", "ff"},
        PrimitiveCase{"UInt8Max", ZOA::tk_uint8, "ff", "ff 00", "ff"},
        PrimitiveCase{"CharA", ZOA::tk_char, "41", "41 00", "41"},
        PrimitiveCase{"CharAbove127", ZOA::tk_char, "e9", "e9 00", "e9"},
        PrimitiveCase{"Int16Minus2", ZOA::tk_int16, "fe ff", "fe ff", "fe ff"},
        PrimitiveCase{"UInt16", ZOA::tk_uint16, "34 12", "34 12", "34 12"},
        PrimitiveCase{"Int32", ZOA::tk_int32, "78 56 34 12", "78 56 34 12", "78 56 34 12"},
        PrimitiveCase{"UInt32Max", ZOA::tk_uint32, "ff ff ff ff", "ff ff ff ff", "ff ff ff ff"},
        PrimitiveCase{"Int64Min", ZOA::tk_int64, "00 00 00 00 00 00 00 80",
                      "00 00 00 00 00 00 00 80", "00 00 00 00 00 00 00 80"},
        PrimitiveCase{"UInt64Max", ZOA::tk_uint64, "ff ff ff ff ff ff ff ff",
                      "ff ff ff ff ff ff ff ff", "ff ff ff ff ff ff ff ff"},
        PrimitiveCase{"Real32One", ZOA::tk_real32, "00 00 80 3f", "00 00 80 3f", "00 00 80 3f"},
        PrimitiveCase{"Real64NegativeZero", ZOA::tk_real64, "00 00 00 00 00 00 00 80",
                      "00 00 00 00 00 00 00 80", "00 00 00 00 00 00 00 80"},
        PrimitiveCase{"Real64NaNPayload", ZOA::tk_real64, "23 01 00 00 00 00 f8 7f",
                      "23 01 00 00 00 00 f8 7f", "23 01 00 00 00 00 f8 7f"},
        PrimitiveCase{"WCharEuro", ZOA::tk_wchar, "ac 20", "ac 20 00 00", "ac 20"},
        PrimitiveCase{"UCharEuro", ZOA::tk_uchar, "ac 20", "ac 20", "ac 20"},
        PrimitiveCase{"BoolTrue", ZOA::tk_bool, "01", "01 00", "01"},
        PrimitiveCase{"BoolTwoIsTrue", ZOA::tk_bool, "02", "01 00", "01"},
        PrimitiveCase{"BoolFalse", ZOA::tk_bool, "00", "00 00", "00"}),
    [](const ::testing::TestParamInfo<PrimitiveCase>& tested) { return tested.param.name; });

struct ReadCase {
  const char* name;
  int32_t kind;
  const char* wire;
  const char* memory;
};
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class PrimitiveReadTest : public MarshalTest, public ::testing::WithParamInterface<ReadCase> {};

// Readers consume the whole slot but use only the part the memory form holds.
TEST_P(PrimitiveReadTest, ReadsReceivedSlots) {
  const ReadCase& c = GetParam();
  OwnedValue back(builtIn(c.kind));
  decode(hex(c.wire), back.type(), back.get());
  const std::string memory = hex(c.memory);
  EXPECT_EQ(toHex(memoryOf(back, memory.size())), toHex(memory));
}

// A Bool slot is a signed 16-bit number that is true only above zero: 00 80 is -32768 and gives
// false, 02 00 gives true. A test for non-zero would get the first one wrong. For the other kinds
// the surplus high bytes are dropped, so 0x000120ac is read as 20ac.
INSTANTIATE_TEST_SUITE_P(
    Slots, PrimitiveReadTest,
    ::testing::Values(ReadCase{"BoolNegativeIsFalse", ZOA::tk_bool, "00 80", "00"},
                      ReadCase{"BoolTwoIsTrue", ZOA::tk_bool, "02 00", "01"},
                      ReadCase{"WCharHighBitsIgnored", ZOA::tk_wchar, "ac 20 01 00", "ac 20"},
                      ReadCase{"Int8SecondByteIgnored", ZOA::tk_int8, "ff 7f", "ff"},
                      ReadCase{"UInt8SecondByteIgnored", ZOA::tk_uint8, "ff 01", "ff"}),
    [](const ::testing::TestParamInfo<ReadCase>& tested) { return tested.param.name; });

class EnumTest : public TypedMarshalTest {};

TEST_F(EnumTest, OrdinalBelowTheMemberCountIsAccepted) {
  // T.Colour has three members, so 2 is the last valid ordinal and 3 the first one refused.
  OwnedValue back(type("T.Colour"));
  decode(hex("02 00 00 00"), back.type(), back.get());
  EXPECT_EQ(back.as<uint32_t>(), 2u);
}

TEST_F(EnumTest, OrdinalsFromTheMemberCountUpAreRefused) {
  // ff ff ff ff would be -1 as a signed number and slip under an upper bound, so the comparison
  // has to be unsigned.
  for (const char* wire : {"03 00 00 00", "ff ff ff ff"}) {
    OwnedValue back(type("T.Colour"));
    const std::string blob = hex(wire);
    BlobReader reader(&m_bridge, blob);
    EXPECT_EQ(failureOf([&] { reader.read(back.type(), back.get()); }),
              "ThriftRpcBridge: Enum value is out of range")
        << wire;
    EXPECT_EQ(back.as<uint32_t>(), 0u) << "nothing is stored";
    EXPECT_EQ(reader.position(), 4u) << "the slot has been consumed";
  }
}

// The range check belongs to the reader alone: 7 is no member of T.Colour, yet it is sent as it
// stands.
TEST_F(EnumTest, WriterSendsAnyOrdinal) {
  OwnedValue value(type("T.Colour"));
  value.as<uint32_t>() = 7;
  EXPECT_EQ(toHex(encode(value.type(), value.get())), "07 00 00 00");
}

TEST_F(EnumTest, SequenceOfEnumsChecksEveryElement) {
  OwnedValue back(type("T.ColourSeq"));
  // Count 3, then the ordinals 0, 2 and 5. Only the last is out of range, so checking just the
  // first element would miss it.
  const std::string blob = hex("03 00 00 00 00 00 00 00 02 00 00 00 05 00 00 00");
  BlobReader reader(&m_bridge, blob);
  EXPECT_EQ(failureOf([&] { reader.read(back.type(), back.get()); }),
            "ThriftRpcBridge: Enum value is out of range");
  // The 4-byte count and three 4-byte slots: the bad element's slot is consumed before the
  // failure, as for a single enum.
  EXPECT_EQ(reader.position(), 16u);
}

}  // namespace
}  // namespace marshal_test
