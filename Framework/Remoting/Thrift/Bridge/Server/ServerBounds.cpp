/*
 * Copies the process's four connection settings into a plain value, so bounds already taken keep
 * their numbers when a setting changes later.
 */
#include "Server/ServerBounds.h"

#include "Frame/BridgeSettings.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ServerBounds ServerBounds::fromSettings() {
  const BridgeSettings& settings = BridgeSettings::process();
  ServerBounds bounds;
  // Nothing is checked or clamped here: a 0 passes straight through and leaves its bound off.
  bounds.idleTimeoutMs = settings.value(BridgeSettings::kServerIdleTimeoutMs);
  bounds.maxConnections = settings.value(BridgeSettings::kServerMaxConnections);
  bounds.stopTimeoutMs = settings.value(BridgeSettings::kServerStopTimeoutMs);
  bounds.keepAliveSec = settings.value(BridgeSettings::kTcpKeepAliveSec);
  return bounds;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
