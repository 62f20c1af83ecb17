#pragma once
// The bridge's opt-in settings, read from the host's environment once, when the library is
// loaded (beside "TbCnxnPoolSize"): the bounds of time and capacity (the setup time-out and
// the call deadline of outgoing connections, the idle time-out, connection cap and stop
// time-out of the servers, TCP keepalive for both kinds of socket), the servers' fixed
// ports, and the two switches that reclaim what dead peers held. Each is off when unset,
// and then every part behaves as it would without it.
//
// Every setting is read by one parser, in one of three forms:
// - a bound: a whole decimal number (a leading sign or blanks are taken) in the setting's
//   range; a text that is not one, 0 and negative values leave the setting off, values
//   above the range are capped;
// - a port: a whole decimal number from 1 to 65535; any other text leaves it off;
// - a switch: empty or "0" off, "1" on; any other text leaves it off.
// Every text that is not taken as it stands leaves a note, and the notes are written once
// per process, at the first borrow of a connection or the first start of a server,
// whichever comes first (the library is loaded before the trace sink can be used).
// Thread-safe: the process's values are fixed at load (the seam for tests aside, which
// stores atomically); the notes are written by exactly one caller.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class BridgeSettings {
 public:
  enum Setting {
    kConnectTimeoutMs,      // "TbCnxnConnectTimeoutMs"
    kCallTimeoutMs,         // "TbCnxnCallTimeoutMs"
    kServerIdleTimeoutMs,   // "TbServerIdleTimeoutMs"
    kServerMaxConnections,  // "TbServerMaxConnections"
    kServerStopTimeoutMs,   // "TbServerStopTimeoutMs"
    kTcpKeepAliveSec,       // "TbTcpKeepAliveSec"
    kServerPortU,           // "TbServerPortU"
    kServerPortW,           // "TbServerPortW"
    kServerPortS,           // "TbServerPortS"
    kReclaimDeadPeers,      // "TbReclaimDeadPeers"
    kUniqueKernelIds,       // "TbUniqueKernelIds"
    kSettingCount
  };

  enum class Form { kBound, kPort, kSwitch };

  // How one setting is read and what its notes say.
  struct Rule {
    const char* name;     // the configuration value's name
    const char* reader;   // the part that names it in its note: "*** <reader>: ..."
    const char* unit;     // "milliseconds", "seconds", "connections" (bounds only)
    int32_t maximum;      // the largest value taken; a bound's larger ones are capped to it
    const char* off;      // what an unusable text means: "connects have no time-out"
    const char* capped;   // what the cap means, with %d for the maximum (bounds only)
    Form form;
  };
  static const Rule& rule(Setting setting);

  // The one parser: the value of `text` under `rule`, 0 when the setting stays off. For
  // every text that is not taken as it stands, *note says what was made of it
  // ('<name>="<text>" is not positive: <off>'); control characters of the text are
  // written escaped.
  static int32_t parse(const Rule& rule, const std::string& text, std::string* note);

  // Every setting read through `lookup` (the configuration value of a name, empty when
  // unset), with the notes.
  static BridgeSettings read(const std::function<std::string(const char*)>& lookup);

  // The process's settings, read from the host's environment when the library is loaded.
  static BridgeSettings& process();

  int32_t value(Setting setting) const { return m_values[setting].load(std::memory_order_relaxed); }
  // The notes as they are written: "*** <reader>: <note>".
  const std::vector<std::string>& notes() const { return m_notes; }
  // Writes the notes the first time it is called; later calls do nothing.
  void writeNotesOnce();

  // Test seam: the setting's value from now on, for parts that read it after this.
  void setForTesting(Setting setting, int32_t value);

  BridgeSettings(const BridgeSettings& other);
  BridgeSettings& operator=(const BridgeSettings&) = delete;

 private:
  BridgeSettings() = default;

  std::atomic<int32_t> m_values[kSettingCount] = {};
  std::vector<std::string> m_notes;  // fixed once read
  std::atomic<bool> m_notesWritten{false};
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
