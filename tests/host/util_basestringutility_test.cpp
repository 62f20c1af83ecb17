/*
 * Checks the conversions between numbers, byte strings, wide strings and ICU strings, all made
 * through one shared utility instance.
 */
#include "ZOA/BaseStringUtility.h"

#include <gtest/gtest.h>

namespace {

using ZOA::StringUtility::baseStringUtilityInstance_20_0;

TEST(BaseStringUtility, NumbersPrintSignedOrAsTheirUnsignedBits) {
  const auto& u = baseStringUtilityInstance_20_0();
  EXPECT_EQ(u.stringFromInt32(-1, false), "-1");
  EXPECT_EQ(u.stringFromInt32(-1, true), "4294967295");
  EXPECT_EQ(u.stringFromInt32(INT32_MIN, false), "-2147483648");
  EXPECT_EQ(u.stringFromInt32(2026000000, true), "2026000000");
  EXPECT_EQ(u.stringFromInt64(INT64_MIN, false), "-9223372036854775808");
  // The same 64 bits read as unsigned: 2^64 - 2.
  EXPECT_EQ(u.stringFromInt64(-2, true), "18446744073709551614");
  EXPECT_EQ(&u, &baseStringUtilityInstance_20_0());
}

TEST(BaseStringUtility, UnicodeTextConvertsBothWays) {
  const auto& u = baseStringUtilityInstance_20_0();
  // "T1", e acute, an astral code point (one surrogate pair).
  icu::UnicodeString text(u"T1\u00e9\U0001F600");
  // T, 1 and the e acute take one UTF-16 unit each, the astral code point two.
  EXPECT_EQ(text.length(), 5);
  EXPECT_EQ(u.stringFromUString(text, true), "T1\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(u.stringFromUString(text, false), "T1??");  // one '?' per code point
  EXPECT_EQ(u.stringFromUString(icu::UnicodeString(), true), "");

  EXPECT_EQ(u.ustringFromString("T1\xc3\xa9\xf0\x9f\x98\x80"), text);
  // With false each byte becomes the code point of the same value, so 0xe9 gives U+00E9 though it
  // is not valid UTF-8 here.
  EXPECT_EQ(u.ustringFromString("\xe9t\xe9", false), icu::UnicodeString(u"\u00e9t\u00e9"));  // Latin-1 bytes
  EXPECT_EQ(u.ustringFromWString(L"T1\u00e9\U0001F600"), text);
  std::wstring bad = L"a";
  bad.push_back(static_cast<wchar_t>(0xD800));  // a lone surrogate is no code point
  // The lone surrogate is replaced by U+FFFD, and the text before it is kept.
  EXPECT_EQ(u.ustringFromWString(bad), icu::UnicodeString(u"a\uFFFD"));
}

}  // namespace
