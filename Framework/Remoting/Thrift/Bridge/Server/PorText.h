#pragma once
// The text forms that name an exported stub: the POR text carried inside reference
// texts, a stub's reference, and the key the stub table files it under. Pure functions
// of their arguments; thread-safe.
#include <cstddef>
#include <cstdint>
#include <string>

#include "BridgeServer_types.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ExportedStub;

class PorText {
 public:
  // The most attributes a POR text read from outside may carry. The registry writes five
  // to seven; a text with more (each "<key>:<value>/" counted, a repeated key too) names
  // no POR, so that one text cannot make a peer hold a map as large as itself.
  static constexpr size_t kMaxAttributes = 64;

  // "<addr>:<port>-<reference>/" and then "<key>:<value>/" per attribute in key order.
  static std::string porToString(const ZOA_POR& por);
  // The POR a text names; fields the text does not reach stay empty (the text comes
  // from a peer: any text is read without failing). A text with more than
  // kMaxAttributes attributes names none: the result is empty, as for a text without ":".
  static ZOA_POR porFromString(const std::string& text);
  // The attributes the text carries, counted as porFromString reads them, without
  // building any.
  static size_t attributeCount(const std::string& text);
  // "<16 upper-case hex digits of the stub's address>".
  static std::string referenceOf(const ExportedStub& stub);
  // "<reference>-<port, at least 5 digits>", whatever the reference's length.
  static std::string proxyKey(const std::string& reference, int32_t port);

  PorText() = delete;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
