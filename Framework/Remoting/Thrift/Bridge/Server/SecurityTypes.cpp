/*
 * Keeps fixed interface types and deployment marks in one map, so a lookup by interface id and a
 * lookup by name search the same entries. The constructor fills in the fixed ids, and markSecure
 * adds ids derived from name pairs. byName sees only marks made before it is called.
 */
#include "Server/SecurityTypes.h"

#include "Frame/Trace.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Kernel.h"
#include "ZOA/UUIDGen.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// Marking and lookup must both build ids here, since a mark is found only under the same text. A
// "*" is ordinary text; byName gives it its wildcard meaning.
ZOAUUID pairId(const std::string& implementationName, const std::string& interfaceName) {
  return genUUID_20_0(implementationName + ":" + interfaceName);
}

}  // namespace

char SecurityTypes::letter(int32_t type) {
  switch (type) {
    case kKwe:
      return 'W';
    case kSecure:
      return 'S';
    case kUnsecure:
      return 'U';
  }
  return '?';
}

SecurityTypes::SecurityTypes() {
  m_types[HostInterfaceIds::securityManager()] = kKwe;
  m_types[ZOAIService::interfaceUUID()] = kUnsecure;
  m_types[ZOAIEnvironmentRegistryInterface::interfaceUUID()] = kUnsecure;
  m_types[HostInterfaceIds::generalRemoting()] = kUnsecure;
  m_types[ZOAIGeneralRemotingRemoteInterface::interfaceUUID()] = kUnsecure;
  m_types[HostInterfaceIds::kernelListener()] = kUnsecure;
}

bool SecurityTypes::ofInterface(const ZOAUUID& interfaceId, int32_t& type) const {
  auto it = m_types.find(interfaceId);
  if (it == m_types.end()) return false;
  // Written only on a hit; after false the caller's variable keeps its old value.
  type = it->second;
  return true;
}

int32_t SecurityTypes::byName(const std::string& implementationName,
                              const std::string& interfaceName) const {
  // Most specific first; a pair the deployment marks must decide, whichever side of it
  // is the wildcard.
  const ZOAUUID candidates[] = {pairId(implementationName, interfaceName),
                                pairId(implementationName, "*"), pairId("*", interfaceName),
                                pairId("*", "*")};
  // With only *:Calc marked, a query for Impl and Calc misses Impl:Calc and Impl:*, then returns
  // kSecure at *:Calc.
  for (const ZOAUUID& id : candidates) {
    auto it = m_types.find(id);
    if (it != m_types.end()) return it->second;
  }
  return kUnsecure;
}

void SecurityTypes::markSecure(const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& pair : pairs) {
    const ZOAUUID id = pairId(pair.first, pair.second);
    // Assignment overwrites, so a repeated pair leaves one entry.
    m_types[id] = kSecure;
    ZOA_TRACE(kTraceSi, "marked '" << pair.first << ":" << pair.second << "' as '"
                                   << letter(kSecure) << "', uuid[" << id.first << " - "
                                   << id.second << "]");
  }
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
