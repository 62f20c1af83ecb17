#include "Server/RegistryLookup.h"

#include "Server/ThriftServerUtil.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

HomeObject RegistryLookup::takeExportedObject(const ZOA_POR& por, const void* address,
                                              const ZOATypeCode_20_0& requested) {
  return ThriftServerUtil::getInstance().takeExportedObject(por, address, requested);
}

const PeerIdentity* RegistryLookup::callerIdentity() { return ThriftServerUtil::getInstance().ownIdentity(); }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
