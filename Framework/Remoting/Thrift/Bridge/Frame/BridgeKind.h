#pragma once
// The mark by which the bridge knows its own remote object proxies: every ZOABinary
// object record carries a bridge kind, and this bridge gives kProxyBridgeKind to its
// proxies and to nothing else. The incoming side reads it (a stub asked to export a proxy
// passes the proxy's own reference on; a proxy places its out values on the general heap)
// without knowing the proxy's class.
#include <cstdint>

#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

constexpr int32_t kProxyBridgeKind = 2;

// Whether the object is a remote object proxy of this bridge.
inline bool isBridgeProxy(const ZOABinaryObject* object) {
  return object != nullptr && object->bridgeKind == kProxyBridgeKind;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
