#include "Client/ReferenceText.h"

#include <sstream>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ReferenceText ReferenceText::parse(const std::string& text) {
  ReferenceText parsed;
  std::istringstream words(text);
  std::string rest;
  if (!(words >> parsed.pid >> parsed.address >> rest)) return ReferenceText();
  const size_t at = rest.find(kSeparator);
  // Without the literal there is no portable reference; the exporters always write it.
  if (at == std::string::npos) return ReferenceText();
  parsed.porText = rest.substr(at + std::char_traits<char>::length(kSeparator));
  const size_t colon = parsed.porText.find(':');
  parsed.ok = colon != std::string::npos && parsed.porText.find('-', colon) != std::string::npos;
  return parsed;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
