// The text form of a ZOA_POR that travels inside object references.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "Server/PorText.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using Attributes = std::map<std::string, std::string>;

// Builds a POR from just the four parts the text form carries; anything else in it keeps its
// default value.
thr::ZOA_POR makePor(const std::string& addr, int32_t port, const std::string& reference,
                     const Attributes& attributes) {
  thr::ZOA_POR por;
  por.serverInfo.ep.addr = addr;
  por.serverInfo.ep.port = port;
  por.reference = reference;
  por.serverInfo.attributes = attributes;
  return por;
}

TEST(PorText, WritesAddressPortReferenceThenAttributesInKeyOrder) {
  // Inserted out of order on purpose: the text must list them by key.
  thr::ZOA_POR por = makePor("192.0.2.5", 32768, "000001C4F2A03B10", {});
  // The expected text ends each entry with "/", the last one too, because a reader takes a value
  // only up to its closing "/".
  por.serverInfo.attributes["sst"] = "000123456789";
  por.serverInfo.attributes["sec"] = "U";
  por.serverInfo.attributes["kid"] = "0x00000001";
  por.serverInfo.attributes["pid"] = "04711";
  por.serverInfo.attributes["name"] = "tbs_u";
  EXPECT_EQ(thr::PorText::porToString(por),
            "192.0.2.5:32768-000001C4F2A03B10/kid:0x00000001/name:tbs_u/pid:04711/sec:U/"
            "sst:000123456789/");
  // The separators are written even when there is nothing between them. Without the final "/", an
  // empty reference could not be told from a text cut off inside its reference.
  EXPECT_EQ(thr::PorText::porToString(makePor("h", 0, "", {})), "h:0-/");
}

TEST(PorText, RoundTripKeepsEveryField) {
  // Neither the reference nor an attribute here holds a "/", which would end it early on reading.
  // Values such as "004711"-style padded numbers are compared as text, so leading zeros must
  // survive.
  const thr::ZOA_POR por =
      makePor("192.0.2.5", 60999, "00007F00DEADBEEF",
              {{"impl", "Calc"}, {"intf", "Calc.ICalc"}, {"kid", "0xffffffff"}, {"name", "tbs_w"},
               {"pid", "123456"}, {"sec", "W"}, {"sst", "004294967295"}});
  const thr::ZOA_POR back = thr::PorText::porFromString(thr::PorText::porToString(por));
  EXPECT_EQ(back.serverInfo.ep.addr, por.serverInfo.ep.addr);
  EXPECT_EQ(back.serverInfo.ep.port, por.serverInfo.ep.port);
  EXPECT_EQ(back.reference, por.reference);
  EXPECT_EQ(back.serverInfo.attributes, por.serverInfo.attributes);
}

// One text and the parts that porFromString must return for it.
struct ReadCase {
  // Also becomes the last part of the generated test's name, so it has to be unique in the list
  // and made of letters and digits.
  const char* name;
  std::string text;
  std::string addr;
  int32_t port;
  std::string reference;
  Attributes attributes;
};
// Test names and failure messages show the case by its name, not as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class PorFromString : public testing::TestWithParam<ReadCase> {};

TEST_P(PorFromString, ReadsWhatTheTextHolds) {
  const ReadCase& c = GetParam();
  const thr::ZOA_POR por = thr::PorText::porFromString(c.text);
  // These checks don't stop at the first mismatch, so a failing case shows every part that was
  // misread.
  EXPECT_EQ(por.serverInfo.ep.addr, c.addr);
  EXPECT_EQ(por.serverInfo.ep.port, c.port);
  EXPECT_EQ(por.reference, c.reference);
  EXPECT_EQ(por.serverInfo.attributes, c.attributes);
}

// The cases pin where the text is split: at the first ":", at the first "-" after it, then at the
// next "/". So "my-host:5-R/" gives my-host, 5 and R, while "a:1-R-S/" keeps R-S whole. Without
// ":" or that "-" nothing is filled in; without the "/" address and port are still kept.
INSTANTIATE_TEST_SUITE_P(
    Rules, PorFromString,
    testing::Values(
        ReadCase{"Empty", "", "", 0, "", {}},
        ReadCase{"NoColon", "192.0.2.5-REF/", "", 0, "", {}},
        ReadCase{"NoDash", "192.0.2.5:32768/sec:U/", "", 0, "", {}},
        ReadCase{"NoSlashAfterReference", "192.0.2.5:32768-REF", "192.0.2.5", 32768, "", {}},
        ReadCase{"EmptyAttributes", "192.0.2.5:32768-REF/", "192.0.2.5", 32768, "REF", {}},
        ReadCase{"KeyWithoutClosingSlashIsDropped", "a:1-R/sec:U/kid:0x1", "a", 1, "R", {{"sec", "U"}}},
        ReadCase{"WalkEndsWithoutColon", "a:1-R/sec:U/trailing", "a", 1, "R", {{"sec", "U"}}},
        ReadCase{"DuplicateKeyKeepsLaterValue", "a:1-R/sec:U/sec:S/", "a", 1, "R", {{"sec", "S"}}},
        ReadCase{"ValueMayHoldColons", "a:1-R/k:x:y/", "a", 1, "R", {{"k", "x:y"}}},
        ReadCase{"EmptyValue", "a:1-R/k:/", "a", 1, "R", {{"k", ""}}},
        ReadCase{"ReferenceMayHoldDash", "a:1-R-S/", "a", 1, "R-S", {}},
        ReadCase{"PortIsLeadingDigits", "a:80x-R/", "a", 80, "R", {}},
        ReadCase{"NoDigitsIsPortZero", "a:-R/", "a", 0, "R", {}},
        ReadCase{"PortTooLargeIsZero", "a:99999999999999999999-R/", "a", 0, "R", {}},
        ReadCase{"DashBeforeColonBelongsToAddress", "my-host:5-R/", "my-host", 5, "R", {}}),
    [](const testing::TestParamInfo<ReadCase>& tested) { return std::string(tested.param.name); });

TEST(PorFromStringLong, ReferenceOfAnyLengthIsKept) {
  const std::string reference(100000, 'A');
  // The attribute after the long reference shows that reading goes on at the right place behind
  // it.
  const thr::ZOA_POR por = thr::PorText::porFromString("a:1-" + reference + "/k:v/");
  EXPECT_EQ(por.reference, reference);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(por.serverInfo.attributes, (Attributes{{"k", "v"}}));
}

// A POR text read from outside carries at most 64 attributes; one with more names no POR,
// as a text without ":" names none. Every "<key>:<value>/" counts, a repeated key too.
TEST(PorFromStringBound, AtMost64AttributesAreRead) {
  // Returns the attribute part of a text together with the map expected from reading it. A count
  // of 2 gives "k0:0/k1:1/" and two entries, or with sameKey "k:0/k:1/" and the single entry k=1.
  auto attributes = [](size_t count, bool sameKey) {
    std::string text;
    Attributes map;
    for (size_t i = 0; i < count; ++i) {
      const std::string key = sameKey ? "k" : "k" + std::to_string(i);
      text += key + ":" + std::to_string(i) + "/";
      // Overwrites with sameKey, matching the rule that a later value replaces an earlier one; 64
      // entries in the text then leave only k=63.
      map[key] = std::to_string(i);
    }
    return std::make_pair(text, map);
  };
  struct Case {
    const char* what;
    size_t count;
    bool sameKey;
    bool read;
  } cases[] = {
      {"64 attributes", 64, false, true},
      {"65 attributes", 65, false, false},
      {"64 times one key", 64, true, true},
      {"65 times one key", 65, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto made = attributes(c.count, c.sameKey);
    const std::string text = "192.0.2.5:32768-REF/" + made.first;
    // Checked for the refused texts too: the count is the real 65, not one capped at the limit.
    EXPECT_EQ(thr::PorText::attributeCount(text), c.count);
    const thr::ZOA_POR por = thr::PorText::porFromString(text);
    if (c.read) {
      EXPECT_EQ(por.serverInfo.ep.addr, "192.0.2.5");
      EXPECT_EQ(por.serverInfo.ep.port, 32768);
      EXPECT_EQ(por.reference, "REF");
      EXPECT_EQ(por.serverInfo.attributes, made.second);
    } else {
      // The text is refused as a whole, not cut to its first 64 attributes: even its well-formed
      // address, port and reference are not returned.
      EXPECT_EQ(por, thr::ZOA_POR()) << "an empty POR";
    }
  }
  // Counted as they are read: without the reference's "/" there are none, and a value
  // without its "/" ends the walk.
  EXPECT_EQ(thr::PorText::attributeCount("192.0.2.5:32768-REF"), 0u);
  // Only "sec:U/" is complete. The count agrees with the reader, which drops the unclosed kid in
  // the same text.
  EXPECT_EQ(thr::PorText::attributeCount("a:1-R/sec:U/kid:0x1"), 1u);
}

}  // namespace
