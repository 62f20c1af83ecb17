// Values as JSON both ways: every kind read from a JSON text and written back, the bad
// inputs with their exact messages, and proof from the allocator's accounting that a
// failed conversion leaves nothing behind.
#include "ZOA/Json/ValueJson.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAValues.h"

namespace {

using ZOA::Json::JsonValueError;
using ZOA::Json::ValueJson;
using ZOA::Values::OwnedValue;

// The tables below depend on details here: Color has three members, so ordinal 3 is out of range;
// Vec3 holds exactly three Int16, so 40000 is refused; severity is an Int8, so 200 is refused.
// DerivedError sits two levels under ZOAException, so its values carry severity from the base as
// well as their own where. IThing and Handle stand for the kinds that need a bridge or have no
// JSON form.
const char kTypes[] = R"(<types>
  <enum name="JsonTest.Color"><member name="Red"/><member name="Green"/><member name="Blue"/></enum>
  <struct name="JsonTest.Point">
    <member name="x" type="Real64"/>
    <member name="y" type="Real64"/>
  </struct>
  <sequence name="JsonTest.Points" of="JsonTest.Point"/>
  <vector name="JsonTest.Bytes" of="UInt8"/>
  <array name="JsonTest.Vec3" of="Int16" length="3"/>
  <struct name="JsonTest.Shape">
    <member name="flag" type="Bool"/>
    <member name="name" type="String"/>
    <member name="color" type="JsonTest.Color"/>
    <member name="points" type="JsonTest.Points"/>
    <member name="extra" type="Any"/>
  </struct>
  <exception name="JsonTest.BaseError" base="ZOAException">
    <member name="severity" type="Int8"/>
  </exception>
  <exception name="JsonTest.DerivedError" base="JsonTest.BaseError">
    <member name="where" type="String"/>
  </exception>
  <native name="JsonTest.Handle" kind="pointer"/>
  <interface name="JsonTest.IThing"><method name="ping"/></interface>
</types>)";

// Gives a borrowed pointer: the reference in t is dropped on return, so callers rely on the type
// code living on after that.
ZOA::ZOATypeCode_20_0* type(const std::string& name) {
  // The comma expression runs the load once, on the first call, and gives true whatever the load
  // returns. Should the load throw, the static stays uninitialised and the next call tries again.
  static bool loaded = (ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(kTypes, true, nullptr), true);
  (void)loaded;
  ZOA::TypeCodeRef t = ValueJson::typeNamed(name);
  if (!t) throw std::runtime_error("test type missing: " + name);
  return t.get();
}

// Checks around each test that the number of live host blocks is back where it was. The values are
// locals of the test bodies, so they are destroyed before TearDown compares, and a block left over
// then was leaked by a conversion or a cleanup.
class ValueJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Load the types before the baseline is read; otherwise host blocks that the loaded types keep
    // would look like a leak of whichever test runs first.
    type("JsonTest.Shape");
    m_liveBlocks = ZOA::Memory::liveBlocks();
  }
  void TearDown() override { EXPECT_EQ(ZOA::Memory::liveBlocks(), m_liveBlocks) << "host blocks leaked"; }
  int64_t m_liveBlocks = 0;
};

// The JSON text read into a value of the type and written back.
std::string roundTrip(const std::string& typeName, const std::string& text) {
  OwnedValue value(type(typeName));
  ValueJson::fromText(value.type(), text, value.get(), "v");
  return ValueJson::toJson(value.type(), value.get(), "v").dump();
}

// Where the output differs from the input, the case shows the written form. 64-bit integers stay
// JSON numbers up to 2^53 (9007199254740992) and become strings beyond it, so 9007199254740993
// comes back in quotes while a quoted 42 comes back as a number. Whole reals gain a fraction, 2
// becoming 2.0. Struct members come out in declared order whatever order they were read in, and
// keys left out of a ZOAResult get zero, empty or null.
TEST_F(ValueJsonTest, EveryKindBothWays) {
  struct Case {
    const char* type;
    const char* in;
    const char* out;  // empty: the same as in
  } cases[] = {
      {"Int8", "-128", ""},
      {"UInt8", "255", ""},
      {"Int16", "-32768", ""},
      {"UInt16", "65535", ""},
      {"Int32", "-2147483648", ""},
      {"Int32", "1e3", "1000"},
      {"UInt32", "4294967295", ""},
      {"Int64", "9007199254740992", ""},
      {"Int64", "-9007199254740992", ""},
      {"Int64", "9007199254740993", "\"9007199254740993\""},
      {"Int64", "\"-9223372036854775808\"", ""},
      {"Int64", "\"42\"", "42"},
      {"UInt64", "18446744073709551615", "\"18446744073709551615\""},
      {"UInt64", "\"18446744073709551615\"", ""},
      {"Real32", "0.1", ""},
      {"Real32", "-2.5e10", "-25000000000.0"},
      {"Real64", "0.1", ""},
      {"Real64", "1e300", "1e+300"},
      {"Real64", "\"NaN\"", ""},
      {"Real64", "\"Infinity\"", ""},
      {"Real32", "\"-Infinity\"", ""},
      {"Char", "\"A\"", ""},
      {"Char", "\"\\u00e9\"", "\"\xc3\xa9\""},
      {"WChar", "\"\xe2\x82\xac\"", ""},
      {"UChar", "\"\xce\xa9\"", ""},
      {"ZOAString", "\"gr\xc3\xbc\xc3\x9f dich\"", ""},
      {"ZOAString", "\"\"", ""},
      {"WString", "\"\xf0\x9f\x98\x80 smile\"", ""},
      {"UString", "\"\xe6\x97\xa5\xe6\x9c\xac\"", ""},
      {"Bool", "true", ""},
      {"Bool", "false", ""},
      {"JsonTest.Color", "\"Blue\"", ""},
      {"JsonTest.Color", "1", "\"Green\""},
      {"JsonTest.Point", "{\"y\":2,\"x\":1.5}", "{\"x\":1.5,\"y\":2.0}"},
      {"JsonTest.Points", "[{\"x\":1,\"y\":2},{\"x\":3,\"y\":4}]",
       "[{\"x\":1.0,\"y\":2.0},{\"x\":3.0,\"y\":4.0}]"},
      {"JsonTest.Points", "[]", ""},
      {"JsonTest.Bytes", "[0,1,255]", ""},
      {"JsonTest.Vec3", "[1,-2,3]", ""},
      {"JsonTest.Shape",
       "{\"flag\":true,\"name\":\"tri\",\"color\":\"Red\",\"points\":[{\"x\":0.0,\"y\":1.0}],"
       "\"extra\":{\"type\":\"Int32\",\"value\":5}}",
       ""},
      {"Any", "null", ""},
      {"Any", "{\"type\":\"JsonTest.Points\",\"value\":[{\"x\":1.0,\"y\":2.0}]}", ""},
      {"Any", "{\"type\":\"ZOA.ZOAString\",\"value\":\"s\"}", "{\"type\":\"ZOAString\",\"value\":\"s\"}"},
      {"Any", "{\"type\":\"Any\",\"value\":{\"type\":\"Bool\",\"value\":true}}", ""},
      {"ZOATypeCode", "\"JsonTest.Point\"", ""},
      {"ZOATypeCode", "\"Int32\"", ""},
      {"ZOATypeCode", "null", ""},
      {"ZOAResult", "{}",
       "{\"errorCode\":0,\"tableId\":0,\"messageId\":0,\"values\":[],\"chained\":null}"},
      {"ZOAResult",
       "{\"errorCode\":7,\"tableId\":2,\"messageId\":9,\"values\":[{\"type\":\"Int32\",\"value\":5},null],"
       "\"chained\":{\"errorCode\":1,\"tableId\":0,\"messageId\":0,\"values\":[],\"chained\":null}}",
       ""},
      {"ZOAException", "null", ""},
      {"ZOAException", "{\"class\":\"ZOAException\",\"text\":\"plain\"}",
       "{\"class\":\"ZOAException\",\"text\":\"plain\",\"members\":{},\"nested\":null}"},
      {"ZOAException",
       "{\"class\":\"JsonTest.DerivedError\",\"text\":\"bad\",\"members\":{\"severity\":-3,\"where\":\"here\"},"
       "\"nested\":{\"class\":\"ZOASystemException\",\"text\":\"inner\",\"members\":{\"code\":12},"
       "\"nested\":null}}",
       ""},
      {"JsonTest.IThing", "null", ""},
  };
  for (const Case& c : cases) {
    const std::string expected = *c.out ? c.out : c.in;
    // Catching per case ties the failure to its input and lets the rest of the table run; an
    // exception leaving the body would end the test there.
    try {
      EXPECT_EQ(roundTrip(c.type, c.in), expected) << c.type << " " << c.in;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.type << " " << c.in << ": " << e.what();
    }
  }
}

// Each message starts with the place: the name given to fromText, then an index or member name for
// each step inwards, as in points.extra.value. A parse error names the element that was due: a
// bracket, two elements of 13 characters and a comma make 28 characters, so the text ends at
// column 29, in points[2].
TEST_F(ValueJsonTest, BadInputsNameTheParameterAndThePlace) {
  struct Case {
    const char* type;
    const char* in;
    const char* message;
  } cases[] = {
      {"JsonTest.Points", "[{\"x\":1,\"y\":2},{\"x\":1,\"y\":2},{\"x\":1,\"y\":2},{\"x\":1e400,\"y\":2}]",
       "points[3].x: 1e400 is out of range for Real64"},
      {"JsonTest.Points", "[{\"x\":1,\"y\":2},{\"x\":1,\"y\":2}", 
       "points[2]: invalid JSON: parse error at line 1, column 29: syntax error while parsing array - "
       "unexpected end of input; expected ']'"},
      {"JsonTest.Points", "[{\"x\":1,\"y\":2,\"x\":3}]", "points[0]: duplicate key \"x\""},
      {"JsonTest.Points", "[{\"x\":1}]", "points[0]: missing member \"y\" of JsonTest.Point"},
      {"JsonTest.Points", "[{\"x\":1,\"y\":2,\"z\":3}]", "points[0]: unknown member \"z\" of JsonTest.Point"},
      {"JsonTest.Points", "{}", "points: {} is not a valid JsonTest.Points (expected an array)"},
      {"Int8", "128", "points: 128 is out of range for Int8"},
      {"UInt8", "-1", "points: -1 is out of range for UInt8"},
      {"Int32", "2.5", "points: 2.5 is not a valid Int32 (expected an integer)"},
      {"Int32", "\"5\"", "points: \"5\" is not a valid Int32 (expected an integer)"},
      {"Int64", "99999999999999999999", "points: 99999999999999999999 is out of range for Int64"},
      {"Int64", "\"9223372036854775808\"", "points: \"9223372036854775808\" is out of range for Int64"},
      {"Int64", "\"12x\"", "points: \"12x\" is not a valid Int64 (expected an integer or a decimal string)"},
      {"UInt64", "-1", "points: -1 is out of range for UInt64"},
      {"Real32", "1e39", "points: 1e39 is out of range for Real32"},
      {"Real64", "\"nan\"",
       "points: \"nan\" is not a valid Real64 (expected a number, \"NaN\", \"Infinity\" or \"-Infinity\")"},
      {"Char", "\"ab\"", "points: \"ab\" is not a valid Char (expected one character up to U+00FF)"},
      {"Char", "\"\xe2\x82\xac\"", "points: \"\xe2\x82\xac\" is not a valid Char (expected one character up to U+00FF)"},
      {"WChar", "\"\xf0\x9f\x98\x80\"",
       "points: \"\xf0\x9f\x98\x80\" is not a valid WChar (expected one character up to U+FFFF)"},
      {"ZOAString", "5", "points: 5 is not a valid ZOAString (expected a string)"},
      {"Bool", "1", "points: 1 is not a valid Bool (expected true or false)"},
      {"JsonTest.Color", "\"Purple\"", "points: \"Purple\" is not a member of JsonTest.Color"},
      {"JsonTest.Color", "3", "points: 3 is out of range for JsonTest.Color (3 members)"},
      {"JsonTest.Vec3", "[1,2]", "points: expected 3 elements for JsonTest.Vec3, got 2"},
      {"JsonTest.Vec3", "[1,2,40000]", "points[2]: 40000 is out of range for Int16"},
      {"JsonTest.Shape",
       "{\"flag\":true,\"name\":\"n\",\"color\":\"Red\",\"points\":[],\"extra\":{\"type\":\"Int8\",\"value\":300}}",
       "points.extra.value: 300 is out of range for Int8"},
      {"Any", "{\"type\":\"No.Such\",\"value\":1}", "points.type: unknown type \"No.Such\""},
      {"Any", "{\"value\":1}",
       "points: {\"value\":1} is not a valid Any (expected null or {\"type\": NAME, \"value\": VALUE})"},
      {"Any", "{\"type\":\"Real64\",\"value\":1e999}", "points.value: 1e999 is out of range for Real64"},
      {"ZOATypeCode", "\"No.Such\"", "points: unknown type \"No.Such\""},
      {"ZOAResult", "{\"errorCode\":-1}", "points.errorCode: -1 is out of range for UInt32"},
      {"ZOAResult", "{\"values\":[{\"type\":\"Int8\",\"value\":1},{\"type\":\"Int8\",\"value\":999}]}",
       "points.values[1].value: 999 is out of range for Int8"},
      {"ZOAResult", "{\"code\":1}", "points: unknown key \"code\" of ZOAResult"},
      {"ZOAException", "{\"text\":\"t\"}", "points: missing \"class\" (the name of an exception class)"},
      {"ZOAException", "{\"class\":\"Int32\"}", "points.class: Int32 is not an exception class"},
      {"ZOAException", "{\"class\":\"JsonTest.DerivedError\",\"members\":{\"severity\":1}}",
       "points.members: missing member \"where\" of JsonTest.DerivedError"},
      {"ZOAException",
       "{\"class\":\"JsonTest.BaseError\",\"members\":{\"severity\":1},\"nested\":{\"class\":\"JsonTest.BaseError\","
       "\"members\":{\"severity\":200}}}",
       "points.nested.members.severity: 200 is out of range for Int8"},
      {"JsonTest.IThing", "\"1 2__Thrift__x\"", "points: an object reference needs a bridge to be read"},
      {"JsonTest.Handle", "1", "points: JsonTest.Handle (kind pointer) has no JSON form"},
  };
  for (const Case& c : cases) {
    // A fresh value for each case, made before the count is taken, so blocks needed for its own
    // storage do not disturb the comparison after the failure.
    OwnedValue value(type(c.type));
    const int64_t before = ZOA::Memory::liveBlocks();
    try {
      ValueJson::fromText(value.type(), c.in, value.get(), "points");
      ADD_FAILURE() << c.type << " " << c.in << " was accepted";
    } catch (const JsonValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.type << " " << c.in;
    }
    // Nothing of the failed value is left: no host block, and the memory is empty again.
    EXPECT_EQ(ZOA::Memory::liveBlocks(), before) << c.type << " " << c.in;
    // The block count alone would miss numbers stored in place. In the Vec3 case [1,2,40000] two
    // good elements come before the bad one, yet the whole value must read as zero again, with no
    // stale pointer or length for the destructor to act on.
    const auto* bytes = static_cast<const unsigned char*>(value.get());
    for (uint32_t i = 0; i < value.type()->bridgeData().size; ++i) {
      ASSERT_EQ(bytes[i], 0) << c.type << " " << c.in << " byte " << i;
    }
  }
}

// The values are put in memory directly, without fromText, because the writer must also cope with
// contents that the reader refuses or cannot make.
TEST_F(ValueJsonTest, ValuesWrittenByTheHostHelpersComeOutAsTheyAre) {
  // A String that is not UTF-8 comes out with U+FFFD, an unknown enum ordinal as a number.
  OwnedValue text(ZOA::getTC_ZOA_ZOAString_20_0());
  // The literals are split because a hex escape takes all the hex digits that follow it: without
  // the split, the letter b would become part of the escape. The expected text is split for the
  // same reason.
  ZOA::Values::setString(text.as<ZOAString>(), "a\xff" "b");
  EXPECT_EQ(ValueJson::toJson(text.type(), text.get(), "t").dump(), "\"a\xef\xbf\xbd" "b\"");
  OwnedValue color(type("JsonTest.Color"));
  // Color has ordinals 0 to 2. The reader refuses 3 as out of range, while the writer, having no
  // name for 7, gives the bare ordinal.
  color.as<uint32_t>() = 7;
  EXPECT_EQ(ValueJson::toJson(color.type(), color.get(), "c").dump(), "7");
  OwnedValue thing(type("JsonTest.IThing"));
  static ZOABinaryObject someObject{};
  // A null reference can be written without a bridge, as the round-trip table shows, so a non-null
  // pointer is needed to reach the refusal. The value only borrows the static object.
  thing.as<ZOABinaryObject*>() = &someObject;
  try {
    ValueJson::toJson(thing.type(), thing.get(), "thing");
    ADD_FAILURE() << "an object without a bridge was written";
  } catch (const JsonValueError& e) {
    EXPECT_EQ(std::string(e.what()), "thing: an object reference needs a bridge to be written");
  }
  // Take the borrowed pointer out before thing is destroyed, so its cleanup finds null and does
  // not treat someObject as a reference it owns.
  thing.as<ZOABinaryObject*>() = nullptr;
}

// 600 levels of an Any holding an Any go past the limit of 512. The text is balanced and has a
// valid null at its centre, so the depth is what makes it fail.
TEST_F(ValueJsonTest, DeepAnyNestingIsRefusedNotRecursedWithoutEnd) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "{\"type\":\"Any\",\"value\":";
  text += "null";
  for (int i = 0; i < 600; ++i) text += "}";
  OwnedValue value(ZOA::getBuiltInTypeCode(ZOA::tk_any));
  try {
    ValueJson::fromText(value.type(), text, value.get(), "deep");
    ADD_FAILURE() << "accepted";
  } catch (const JsonValueError& e) {
    // A search instead of a full comparison, because the place in front of the text grows with the
    // depth. The levels built before the refusal must be released as well, which TearDown checks.
    EXPECT_NE(std::string(e.what()).find("nested deeper than 512 levels"), std::string::npos) << e.what();
  }
}

}  // namespace
