#include "ZOA/BaseStringUtility.h"

#include <unicode/utf16.h>

namespace ZOA {
namespace StringUtility {

std::string BaseStringUtility::stringFromInt32(int32_t value, bool asUnsigned) const {
  return asUnsigned ? std::to_string(static_cast<uint32_t>(value)) : std::to_string(value);
}

std::string BaseStringUtility::stringFromInt64(int64_t value, bool asUnsigned) const {
  return asUnsigned ? std::to_string(static_cast<uint64_t>(value)) : std::to_string(value);
}

std::string BaseStringUtility::stringFromUString(const icu::UnicodeString& text, bool utf8) const {
  std::string out;
  if (utf8) {
    text.toUTF8String(out);
    return out;
  }
  // One '?' per code point outside ASCII (a surrogate pair is one code point).
  out.reserve(static_cast<size_t>(text.length()));
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    UChar32 c = text.char32At(i);
    out.push_back(c >= 0 && c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

icu::UnicodeString BaseStringUtility::ustringFromString(const std::string& text, bool utf8) const {
  if (utf8) return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Not UTF-8: each byte is one Latin-1 character, which keeps ASCII as it is.
  icu::UnicodeString out;
  for (unsigned char c : text) out.append(static_cast<char16_t>(c));
  return out;
}

icu::UnicodeString BaseStringUtility::ustringFromWString(const std::wstring& text) const {
  static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");
  // Invalid code points (surrogates, above U+10FFFF) become U+FFFD.
  return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                       static_cast<int32_t>(text.size()));
}

BaseStringUtility& baseStringUtilityInstance_20_0() {
  static BaseStringUtility instance;  // stateless, so its destruction at exit is harmless
  return instance;
}

}  // namespace StringUtility
}  // namespace ZOA
