#include "Server/PortSetting.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

BridgeSettings::Setting PortSetting::settingFor(char kind) {
  return kind == 'U' ? BridgeSettings::kServerPortU
                     : kind == 'W' ? BridgeSettings::kServerPortW : BridgeSettings::kServerPortS;
}

std::string PortSetting::nameFor(char kind) { return BridgeSettings::rule(settingFor(kind)).name; }

int32_t PortSetting::portFor(char kind) { return BridgeSettings::process().value(settingFor(kind)); }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
