// The value examples of docs/wire.md, written by hand from the blob layout, against what
// the bridge's blob writer produces for the same values: the document a client author
// reads and the bridge cannot drift apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "marshal/MarshalFixture.h"
#include "support/WireDoc.h"
#include "ZOA/Values/OwnedValue.h"

namespace {

using namespace marshal_test;

// The types that the fillers and `blobOf` look up by name, so a rename here has to be made there
// too. The shapes count as well: `Int8x4` is filled with exactly four bytes, and `x` and `y` as
// doubles.
constexpr const char* kDocTypes = R"(<types>
  <enum name="WireDoc.Level"><member name="low"/><member name="mid"/><member name="high"/></enum>
  <struct name="WireDoc.Point"><member name="x" type="ZOA.Real64"/><member name="y" type="ZOA.Real64"/></struct>
  <sequence name="WireDoc.Numbers" of="ZOA.Int32"/>
  <array name="WireDoc.Int8x4" of="ZOA.Int8" length="4"/>
  <interface name="WireDoc.IThing"><method name="ping"/></interface>
</types>)";

class WireDocTest : public MarshalTest {
 protected:
  // gtest builds a fixture object per test, so the types are loaded before the test body looks
  // them up; a second test in this fixture would load the same definitions again.
  WireDocTest() { loadTypes(kDocTypes); }

  // The blob of one value of `typeName`, filled in place by `fill`.
  std::string blobOf(const std::string& typeName, const std::function<void(void*)>& fill) {
    // The value exists before `fill` runs, so a filler that writes nothing, as for `EmptyAny` and
    // `NullInterface`, gives the blob of the value just as `OwnedValue` makes it.
    OwnedValue value(type(typeName));
    fill(value.get());
    return encode(value.type(), value.get());
  }

  // Copies `sizeof(T)` bytes into the value, so `T` must be exactly as wide as the named type.
  // That is why the calls spell out the argument: a plain 513 would deduce int and put four bytes
  // into the two of a UInt16.
  template <class T>
  std::string blobOfNumber(const std::string& typeName, T number) {
    return blobOf(typeName, [&](void* at) { std::memcpy(at, &number, sizeof number); });
  }
};

TEST_F(WireDocTest, ValueExamplesAreWhatTheBridgeWrites) {
  const std::map<std::string, std::string> examples = zoatest::wireDocExamples(zoatest::wireDocPath());
  // Keyed by the names of the document's examples. The entries are functions, so each value is
  // built and encoded inside the loop, under the trace that names it.
  const std::map<std::string, std::function<std::string()>> values = {
      {"Int8", [&] { return blobOfNumber<int8_t>("ZOA.Int8", -1); }},
      {"UInt8", [&] { return blobOfNumber<uint8_t>("ZOA.UInt8", 255); }},
      {"Int16", [&] { return blobOfNumber<int16_t>("ZOA.Int16", -2); }},
      {"UInt16", [&] { return blobOfNumber<uint16_t>("ZOA.UInt16", 513); }},
      {"Int32", [&] { return blobOfNumber<int32_t>("ZOA.Int32", 2); }},
      {"UInt32", [&] { return blobOfNumber<uint32_t>("ZOA.UInt32", 4000000000u); }},
      {"Int64", [&] { return blobOfNumber<int64_t>("ZOA.Int64", INT64_MIN); }},
      {"UInt64", [&] { return blobOfNumber<uint64_t>("ZOA.UInt64", UINT64_MAX); }},
      {"Real32", [&] { return blobOfNumber<float>("ZOA.Real32", 1.5f); }},
      {"Real64", [&] { return blobOfNumber<double>("ZOA.Real64", 1.5); }},
      {"Char", [&] { return blobOfNumber<char>("ZOA.Char", 'A'); }},
      {"WChar", [&] { return blobOfNumber<uint16_t>("ZOA.WChar", 0x20AC); }},
      {"UChar", [&] { return blobOfNumber<uint16_t>("ZOA.UChar", 0x00E9); }},
      {"Bool", [&] { return blobOfNumber<uint8_t>("ZOA.Bool", 1); }},
      {"Enum", [&] { return blobOfNumber<uint32_t>("WireDoc.Level", 2); }},
      {"String",
       [&] { return blobOf("ZOA.ZOAString", [](void* at) { ZOA::Values::setString(*static_cast<ZOAString*>(at), "abc"); }); }},
      {"WString",
       [&] { return blobOf("ZOA.WString", [](void* at) { ZOA::Values::setWString(*static_cast<ZOAWString*>(at), u"ab"); }); }},
      {"UString", [&] { return blobOf("ZOA.UString", [](void* at) { ZOA::Values::setUString(at, icu::UnicodeString(u"ab")); }); }},
      {"EmptyAny", [&] { return blobOf("ZOA.Any", [](void*) {}); }},
      {"Sequence",
       [&] {
         return blobOf("WireDoc.Numbers", [](void* at) {
           // The count passed here must cover the elements assigned below: three, for indexes 0 to
           // 2.
           auto* elements = static_cast<int32_t*>(
               ZOA::Values::allocSequence(*static_cast<ZOASequence*>(at), type("ZOA.Int32"), 3));
           elements[0] = 1;
           elements[1] = 2;
           elements[2] = 3;
         });
       }},
      {"Structure",
       [&] {
         return blobOf("WireDoc.Point", [](void* at) {
           // Members are found by name through the type description, so no matching C++ structure
           // and no assumption about its padding is needed.
           ZOA::Values::member<double>(at, type("WireDoc.Point"), "x") = 1.5;
           ZOA::Values::member<double>(at, type("WireDoc.Point"), "y") = -2.0;
         });
       }},
      {"Array", [&] { return blobOf("WireDoc.Int8x4", [](void* at) { std::memcpy(at, "\x01\x02\x03\x04", 4); }); }},
      {"NullInterface", [&] { return blobOf("WireDoc.IThing", [](void*) {}); }},
  };
  for (const auto& value : values) {
    SCOPED_TRACE(value.first);
    const auto example = examples.find(value.first);
    // An assertion that ends the test, because the next line dereferences the iterator; the
    // remaining values and the reverse check below are then not run.
    ASSERT_NE(example, examples.end()) << "docs/wire.md has no example " << value.first;
    // Compared as hex so that a mismatch prints readable bytes.
    EXPECT_EQ(toHex(example->second), toHex(value.second()));
  }
  // Every value example of the document is checked here; the call's two are checked
  // against a real server (tests/zoahost/wire_doc_call_test.cpp).
  for (const auto& example : examples) {
    if (example.first == "AddRequest" || example.first == "AddReply") continue;
    // The reverse direction: an example added to the document without an entry in `values` fails
    // here. The check does not stop the loop, so one run lists all of them.
    EXPECT_EQ(1u, values.count(example.first)) << "unchecked example " << example.first;
  }
}

}  // namespace
