#pragma once
// What a received reference text names: the owner's process id, the object's address
// in the owner and the owner's POR text, read the way the proxy factory reads it. Shared
// with the host program's reference inspector, so that both read a text the same way.
// Pure functions of their arguments; thread-safe.
#include <cstdint>
#include <string>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct ReferenceText {
  // The literal between the object address and the POR text.
  static constexpr const char* kSeparator = "__Thrift__";

  bool ok = false;  // false when the text is not "<pid> <address>__Thrift__<POR text>"
  int64_t pid = 0;
  uint64_t address = 0;
  std::string porText;

  // Words as a stream reads them: the process id (signed decimal), the object address
  // (unsigned decimal) and the rest of the next word, of which the POR text is what
  // follows the first separator. A POR text without an endpoint ("<addr>:<port>-")
  // could reach no server and is refused as well. The text comes from a peer: any text
  // is read without raising.
  static ReferenceText parse(const std::string& text);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
