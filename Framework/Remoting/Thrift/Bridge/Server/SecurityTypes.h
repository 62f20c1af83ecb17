#pragma once
// Which transport an exported interface is offered over: the types fixed for the
// host's own interfaces, and the implementation:interface pairs that the deployment
// marks secure, matched most specific first.
// Not thread-safe: the registry guards its one instance with its m_securityLock.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZOA/ZOAUUID.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class SecurityTypes {
 public:
  // The security types; their letters are what the "sec" attribute carries.
  enum Type : int32_t { kKwe = 0, kSecure = 1, kUnsecure = 2 };
  // 'W', 'S' or 'U'; '?' for any other number.
  static char letter(int32_t type);

  // Starts with the interfaces whose transport is fixed whatever the deployment says.
  SecurityTypes();

  // The type fixed or marked for the interface id; false when there is none.
  bool ofInterface(const ZOAUUID& interfaceId, int32_t& type) const;
  // The type marked for <impl>:<intf>, <impl>:*, *:<intf> or *:*, in that order;
  // kUnsecure when none.
  int32_t byName(const std::string& implementationName, const std::string& interfaceName) const;
  // Marks each implementation:interface pair secure, with a trace line per pair.
  void markSecure(const std::vector<std::pair<std::string, std::string>>& pairs);

 private:
  std::map<ZOAUUID, int32_t> m_types;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
