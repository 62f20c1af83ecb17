#pragma once
// The opt-in fixed port of a bridge server: "TbServerPortU", "TbServerPortW" and
// "TbServerPortS", one per transport kind, read through the host's configuration when
// the server starts. Unset, the server takes the first free port from 32768 upward; set,
// it takes that port or does not start, so that a firewall rule can name it.
// Thread-safe: plain functions of their arguments and the environment.
#include <cstdint>
#include <string>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct PortSetting {
  // The setting's name for a transport kind ('U', 'S', 'W'): "TbServerPort" and the letter.
  static std::string nameFor(char kind);
  // The text of a setting read as a port: empty gives 0 (no fixed port). Otherwise the
  // text must be a decimal integer, optionally signed, with nothing after it, from 1 to
  // 65535; any other text gives 0 and *note says what was made of it (the server writes
  // it when it starts).
  static PortSetting parse(const std::string& name, const std::string& text);
  // parse of the host's configuration value of nameFor(kind).
  static PortSetting forKind(char kind);

  int32_t port = 0;   // 0: the first free port from 32768 upward
  std::string note;   // empty, or why the text was not taken
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
