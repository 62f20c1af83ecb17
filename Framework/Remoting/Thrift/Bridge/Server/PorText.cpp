#include "Server/PorText.h"

#include <cinttypes>
#include <cstdio>

#include "Frame/PrintfText.h"
#include "Server/ExportedStub.h"
#include "Server/ProxyKey.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

std::string PorText::referenceOf(const ExportedStub& stub) {
  return printfText("%016" PRIXPTR, reinterpret_cast<uintptr_t>(&stub));
}

std::string PorText::proxyKey(const std::string& reference, int32_t port) {
  // The reference comes from the peer: no length limit, no fixed buffer for it.
  return ProxyKey(reference, port).text();
}

std::string PorText::porToString(const ZOA_POR& por) {
  std::string text = por.serverInfo.ep.addr + ":" + std::to_string(por.serverInfo.ep.port) + "-" +
                     por.reference + "/";
  for (const auto& attribute : por.serverInfo.attributes) {
    text += attribute.first;
    text += ':';
    text += attribute.second;
    text += '/';
  }
  return text;
}

namespace {

// The position after the "/" that ends the reference, where the attributes begin; npos
// when the text has no address, port and reference ("<addr>:<port>-<reference>/").
size_t attributesStart(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::string::npos;
  const size_t dash = text.find('-', colon + 1);
  if (dash == std::string::npos) return std::string::npos;
  const size_t slash = text.find('/', dash + 1);
  return slash == std::string::npos ? std::string::npos : slash + 1;
}

// Walks the attributes from `pos`: repeatedly a key up to the next ":" and a value from
// there up to the next "/" (a value without its "/" is dropped and ends the walk). Calls
// visit(keyBegin, keyEnd, valueEnd) for each until it answers false; returns how many
// it visited.
template <class Visit>
size_t walkAttributes(const std::string& text, size_t pos, Visit visit) {
  size_t count = 0;
  for (;;) {
    const size_t keyEnd = text.find(':', pos);
    if (keyEnd == std::string::npos) break;
    const size_t valueEnd = text.find('/', keyEnd + 1);
    if (valueEnd == std::string::npos) break;
    ++count;
    if (!visit(pos, keyEnd, valueEnd)) break;
    pos = valueEnd + 1;
  }
  return count;
}

}  // namespace

size_t PorText::attributeCount(const std::string& text) {
  const size_t start = attributesStart(text);
  if (start == std::string::npos) return 0;
  return walkAttributes(text, start, [](size_t, size_t, size_t) { return true; });
}

ZOA_POR PorText::porFromString(const std::string& text) {
  ZOA_POR por;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return ZOA_POR();
  // The port ends at the first "-" after the address; an address never holds one.
  const size_t dash = text.find('-', colon + 1);
  if (dash == std::string::npos) return ZOA_POR();
  por.serverInfo.ep.addr = text.substr(0, colon);

  // Leading decimal digits; a number that does not fit a port is no port.
  int64_t port = 0;
  for (size_t i = colon + 1; i < dash && text[i] >= '0' && text[i] <= '9'; ++i) {
    port = port * 10 + (text[i] - '0');
    if (port > INT32_MAX) {
      port = 0;
      break;
    }
  }
  por.serverInfo.ep.port = static_cast<int32_t>(port);

  const size_t slash = text.find('/', dash + 1);
  if (slash == std::string::npos) return por;
  por.reference = text.substr(dash + 1, slash - dash - 1);

  // Stops at the first attribute past the bound: what was built so far goes with `por`.
  size_t seen = 0;
  walkAttributes(text, slash + 1, [&](size_t key, size_t keyEnd, size_t valueEnd) {
    if (++seen > kMaxAttributes) return false;
    por.serverInfo.attributes[text.substr(key, keyEnd - key)] = text.substr(keyEnd + 1, valueEnd - keyEnd - 1);
    return true;
  });
  return seen > kMaxAttributes ? ZOA_POR() : por;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
