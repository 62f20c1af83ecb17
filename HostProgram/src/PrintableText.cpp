#include "zoahost/PrintableText.h"

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "Frame/Trace.h"

namespace zoahost {

std::string wellFormedUtf8(const std::string& text) {
  if (isWellFormedUtf8(text)) return text;
  // ICU reads each ill-formed sequence as one U+FFFD.
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))).toUTF8String(out);
  return out;
}

bool isWellFormedUtf8(const std::string& text) {
  // Counting the UTF-16 units without a substitute character fails at the first
  // ill-formed sequence (ICU's checks: no overlong form, surrogate or value above
  // U+10FFFF); a well-formed text only overflows the empty buffer.
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), &status);
  return status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING;
}

std::string printable(const std::string& text) {
  return ZOA::Framework::Remoting::ThriftRpc::escapeControls(wellFormedUtf8(text));
}

}  // namespace zoahost
