#pragma once
// What the importing side asks of this process's registry, and the one header of Server/
// that Client/ includes: the text form of a POR, which the registry writes into every
// reference text it hands out and which a remote call handle is built from, and the local
// object that a reference text leading back into this process names (the shortcut that
// answers such a text with the object itself instead of a proxy of it), and this
// process's run as its requests name their caller.
// Thread-safe: the text forms are pure functions of their arguments; takeExportedObject
// is the registry's (see ThriftServerUtil::takeExportedObject); the run is fixed once the
// servers have started.
#include <cstddef>
#include <string>

#include "BridgeServer_types.h"
#include "Frame/PeerIdentity.h"
#include "Server/HomeObject.h"
#include "Server/PorText.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class RegistryLookup {
 public:
  // The most attributes a POR text read from outside may carry.
  static constexpr size_t kMaxPorAttributes = PorText::kMaxAttributes;

  // The text forms of a POR (see PorText.h), and the attributes a text carries, counted
  // as porFromString reads them. Inline, so that a program that reads reference texts
  // links the text forms without the registry.
  static std::string porToString(const ZOA_POR& por) { return PorText::porToString(por); }
  static ZOA_POR porFromString(const std::string& text) { return PorText::porFromString(text); }
  static size_t porAttributeCount(const std::string& text) { return PorText::attributeCount(text); }

  // The local object that a reference text leading home names, as `requested`, with one
  // reference added for the caller (ThriftServerUtil::takeExportedObject).
  static HomeObject takeExportedObject(const ZOA_POR& por, const void* address,
                                       const ZOATypeCode_20_0& requested);
  // This process's run as its requests name their caller (ThriftServerUtil::ownIdentity):
  // null until the servers have started, and whenever TbReclaimDeadPeers is off.
  static const PeerIdentity* callerIdentity();

  RegistryLookup() = delete;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
