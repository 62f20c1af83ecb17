#pragma once
// Number and Unicode text conversions of the host (on ICU). Thread-safe, stateless.
#include <cstdint>
#include <string>
#include <unicode/unistr.h>

namespace ZOA {
namespace StringUtility {

class BaseStringUtility {
 public:
  // With `asUnsigned` set the value's bits are printed as an unsigned number.
  std::string stringFromInt32(int32_t value, bool asUnsigned) const;
  std::string stringFromInt64(int64_t value, bool asUnsigned) const;
  // With `utf8` set the text is UTF-8; otherwise every code point outside ASCII
  // becomes '?'.
  std::string stringFromUString(const icu::UnicodeString& text, bool utf8) const;
  icu::UnicodeString ustringFromString(const std::string& text, bool utf8 = true) const;
  icu::UnicodeString ustringFromWString(const std::wstring& text) const;
};

BaseStringUtility& baseStringUtilityInstance_20_0();

}  // namespace StringUtility
}  // namespace ZOA
