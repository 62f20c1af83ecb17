#pragma once
// The opt-in fixed port of a bridge server: "TbServerPortU", "TbServerPortW" and
// "TbServerPortS", one per transport kind, read with the bridge's other settings when the
// library is loaded (Frame/BridgeSettings). Unset, the server takes the first free port
// from 32768 upward; set, it takes that port or does not start, so that a firewall rule
// can name it.
// Thread-safe: reads the process's settings, which are fixed at load.
#include <cstdint>
#include <string>

#include "Frame/BridgeSettings.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct PortSetting {
  // The setting of a transport kind ('U', 'S', 'W').
  static BridgeSettings::Setting settingFor(char kind);
  // Its name: "TbServerPort" and the letter.
  static std::string nameFor(char kind);
  // The process's fixed port of the kind; 0 when none is set.
  static int32_t portFor(char kind);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
