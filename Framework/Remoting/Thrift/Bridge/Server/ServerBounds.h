#pragma once
// The opt-in bounds of a bridge server's connections, as the process's settings give them
// when the server starts (Frame/BridgeSettings): the idle time-out
// ("TbServerIdleTimeoutMs"), the connection cap ("TbServerMaxConnections"), the stop
// time-out ("TbServerStopTimeoutMs") and TCP keepalive ("TbTcpKeepAliveSec"). 0 leaves a
// bound off, and the server then behaves as without it.
// A plain value.
#include <cstdint>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct ServerBounds {
  int32_t idleTimeoutMs = 0;
  int32_t maxConnections = 0;
  int32_t stopTimeoutMs = 0;
  int32_t keepAliveSec = 0;

  // The process's, read now (tests may have changed them through the settings' seam).
  static ServerBounds fromSettings();
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
