/*
 * Splits a reference text into its pid, address and POR text, and checks size, form and attribute
 * count on the way. A result is ok, or carries a fault with the measured size or count, which
 * faultText turns into a message; a default-constructed result stands for a text of the wrong
 * form.
 */
#include "Client/ReferenceText.h"

#include <sstream>

#include "Server/RegistryLookup.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

static_assert(ReferenceText::kMaxAttributes == RegistryLookup::kMaxPorAttributes,
              "a reference text and its POR text are bounded alike");

namespace {

ReferenceText refused(ReferenceText::Fault fault, size_t measure) {
  ReferenceText text;
  text.fault = fault;
  text.measure = measure;
  return text;
}

}  // namespace

ReferenceText ReferenceText::parse(const char* text, size_t length) {
  // Tested before the bytes are copied, so an overlong text costs no allocation.
  if (length > kMaxLength) return refused(Fault::kTooLong, length);
  if (text == nullptr || length == 0) return ReferenceText();
  return parse(std::string(text, length));
}

ReferenceText ReferenceText::parse(const std::string& text) {
  if (text.size() > kMaxLength) return refused(Fault::kTooLong, text.size());
  ReferenceText parsed;
  std::istringstream words(text);
  std::string rest;
  // Extraction splits at white space: fewer than three words fail, and whatever follows the third
  // is ignored.
  if (!(words >> parsed.pid >> parsed.address >> rest)) return ReferenceText();
  const size_t at = rest.find(kSeparator);
  // Without the literal there is no portable reference; the exporters always write it.
  if (at == std::string::npos) return ReferenceText();
  parsed.porText = rest.substr(at + std::char_traits<char>::length(kSeparator));
  const size_t colon = parsed.porText.find(':');
  // The dash has to come after the colon, as one in the host name does not count: "my-host:9090"
  // is refused, "my-host:9090-1a/" goes on.
  if (colon == std::string::npos || parsed.porText.find('-', colon) == std::string::npos) {
    return ReferenceText();
  }
  const size_t attributes = RegistryLookup::porAttributeCount(parsed.porText);
  if (attributes > kMaxAttributes) return refused(Fault::kTooManyAttributes, attributes);
  parsed.ok = true;
  parsed.fault = Fault::kNone;
  return parsed;
}

std::string ReferenceText::faultText() const {
  switch (fault) {
    case Fault::kNone:
      return std::string();
    case Fault::kMalformed:
      return "the reference text is not of the form \"<pid> <address>__Thrift__<address>:<port>-<key>/...\"";
    case Fault::kTooLong:
      return "the reference text has " + std::to_string(measure) + " bytes, more than the " +
             std::to_string(kMaxLength) + " a reference text may have";
    case Fault::kTooManyAttributes:
      return "the reference text's POR has " + std::to_string(measure) + " attributes, more than the " +
             std::to_string(kMaxAttributes) + " a POR may have";
  }
  return std::string();
}

std::string ReferenceText::firstLine(std::istream& in) {
  std::string line;
  // Stops at kMaxLength + 1 characters, one more than parse accepts, so an overlong line is
  // refused rather than cut to a text that looks whole. The newline is consumed but not kept, and
  // the end of the input ends the line too.
  for (char c; line.size() <= kMaxLength && in.get(c) && c != '\n';) line += c;
  return line;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
