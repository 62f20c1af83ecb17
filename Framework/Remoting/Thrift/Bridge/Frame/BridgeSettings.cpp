#include "Frame/BridgeSettings.h"

#include <cerrno>
#include <cstdlib>

#include "Frame/Trace.h"
#include "ZOA/ZOAEnv.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// The ranges: a connect beyond any kernel's SYN retry time (ten minutes); a call, a stop
// and an idle wait of at most an hour, a day for the idle time-out; at most a million
// connections per server, beyond any descriptor limit a process is given; the kernel's
// largest keepalive idle time (TCP_KEEPIDLE), 32767 seconds.
using Form = BridgeSettings::Form;
const BridgeSettings::Rule kRules[BridgeSettings::kSettingCount] = {
    {"TbCnxnConnectTimeoutMs", "ThriftClientUtil", "milliseconds", 600000, "connects have no time-out",
     "connects time out after %d ms", Form::kBound},
    {"TbCnxnCallTimeoutMs", "ThriftClientUtil", "milliseconds", 3600000, "calls have no deadline",
     "a call's deadline is %d ms", Form::kBound},
    {"TbServerIdleTimeoutMs", "T_Server", "milliseconds", 86400000, "server connections have no idle time-out",
     "server connections are closed after %d ms without a request", Form::kBound},
    {"TbServerMaxConnections", "T_Server", "connections", 1000000, "servers take every connection",
     "each server serves at most %d connections", Form::kBound},
    {"TbServerStopTimeoutMs", "T_Server", "milliseconds", 3600000, "a stop waits for every connection",
     "a stop waits at most %d ms for its connections", Form::kBound},
    {"TbTcpKeepAliveSec", "ThriftRpcBridge", "seconds", 32767, "sockets have no keepalive",
     "keepalive starts after %d s without traffic", Form::kBound},
    {"TbServerPortU", "T_Server", "", 65535, "the server takes the first free port from 32768", "", Form::kPort},
    {"TbServerPortW", "T_Server", "", 65535, "the server takes the first free port from 32768", "", Form::kPort},
    {"TbServerPortS", "T_Server", "", 65535, "the server takes the first free port from 32768", "", Form::kPort},
    {"TbReclaimDeadPeers", "ThriftRpcBridge", "", 1, "dead peers' references are not reclaimed", "", Form::kSwitch},
    {"TbUniqueKernelIds", "ThriftRpcBridge", "", 1,
     "a restarted peer's earlier run is reclaimed only on kernel event 3", "", Form::kSwitch},
};

// Built in place and never destroyed: connection threads may read the settings while the
// process exits.
union Storage {
  Storage() : settings(BridgeSettings::read([](const char* name) { return getZOAEnvValue_20_0(name); })) {}
  ~Storage() {}
  BridgeSettings settings;
};

// Made at load, before any other part of the library runs.
const bool g_readAtLoad = (BridgeSettings::process(), true);

}  // namespace

const BridgeSettings::Rule& BridgeSettings::rule(Setting setting) { return kRules[setting]; }

int32_t BridgeSettings::parse(const Rule& rule, const std::string& text, std::string* note) {
  note->clear();
  if (text.empty()) return 0;
  const std::string quoted = std::string(rule.name) + "=\"" + escapeControls(boundedPeerText(text)) + "\"";
  if (rule.form == Form::kSwitch) {
    if (text == "0" || text == "1") return text == "1" ? 1 : 0;
    *note = quoted + " is not 0 or 1: " + rule.off;
    return 0;
  }
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  // A typo must not become some other port: only a whole number in range is taken, and
  // anything else leaves the port to the scan, as if the setting were unset.
  if (rule.form == Form::kPort) {
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || value < 1 || value > rule.maximum) {
      *note = quoted + " is not a port number from 1 to " + std::to_string(rule.maximum) + ": " + rule.off;
      return 0;
    }
    return static_cast<int32_t>(value);
  }
  // A typo must not become some other bound: only a whole number is taken.
  if (end == text.c_str() || *end != '\0') {
    *note = quoted + " is not a whole number of " + rule.unit + ": " + rule.off;
    return 0;
  }
  if (value <= 0) {
    *note = quoted + " is not positive: " + rule.off;
    return 0;
  }
  if (errno == ERANGE || value > rule.maximum) {
    std::string capped = rule.capped;
    capped.replace(capped.find("%d"), 2, std::to_string(rule.maximum));
    *note = quoted + " is above " + std::to_string(rule.maximum) + ": " + capped;
    return rule.maximum;
  }
  return static_cast<int32_t>(value);
}

BridgeSettings BridgeSettings::read(const std::function<std::string(const char*)>& lookup) {
  BridgeSettings settings;
  for (int i = 0; i < kSettingCount; ++i) {
    std::string note;
    settings.m_values[i].store(parse(kRules[i], lookup(kRules[i].name), &note));
    if (!note.empty()) settings.m_notes.push_back(std::string("*** ") + kRules[i].reader + ": " + note);
  }
  return settings;
}

BridgeSettings& BridgeSettings::process() {
  static Storage storage;
  (void)g_readAtLoad;
  return storage.settings;
}

BridgeSettings::BridgeSettings(const BridgeSettings& other) : m_notes(other.m_notes) {
  for (int i = 0; i < kSettingCount; ++i) m_values[i].store(other.m_values[i].load());
}

void BridgeSettings::writeNotesOnce() {
  if (m_notesWritten.load(std::memory_order_acquire) || m_notesWritten.exchange(true)) return;
  for (const std::string& note : m_notes) ZOA_TRACE_ALWAYS(note);
}

void BridgeSettings::setForTesting(Setting setting, int32_t value) { m_values[setting].store(value); }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
