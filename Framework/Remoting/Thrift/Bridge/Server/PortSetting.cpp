#include "Server/PortSetting.h"

#include <cerrno>
#include <cstdlib>

#include "Frame/Trace.h"
#include "ZOA/ZOAEnv.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {
constexpr long long kHighestPort = 65535;
}  // namespace

std::string PortSetting::nameFor(char kind) { return std::string("TbServerPort") + kind; }

PortSetting PortSetting::parse(const std::string& name, const std::string& text) {
  PortSetting setting;
  if (text.empty()) return setting;
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // A typo must not become some other port: only a whole number in range is taken, and
  // anything else leaves the port to the scan, as if the setting were unset.
  if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < 1 || value > kHighestPort) {
    setting.note = name + "=\"" + escapeControls(text) +
                   "\" is not a port number from 1 to 65535: the server takes the first free port from 32768";
    return setting;
  }
  setting.port = static_cast<int32_t>(value);
  return setting;
}

PortSetting PortSetting::forKind(char kind) {
  const std::string name = nameFor(kind);
  return parse(name, getZOAEnvValue_20_0(name));
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
