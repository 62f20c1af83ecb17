#include "Frame/ReclaimSettings.h"

#include <atomic>

#include "Frame/Trace.h"
#include "ZOA/ZOAEnv.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

constexpr const char* kReclaimName = "TbReclaimDeadPeers";
constexpr const char* kUniqueName = "TbUniqueKernelIds";

enum : int { kUnread = -1, kOff = 0, kOn = 1 };

std::atomic<int> g_reclaim{kUnread};
std::atomic<int> g_unique{kUnread};

int readSwitch(const char* name, const char* consequence) {
  std::string note;
  const bool on = ReclaimSettings::parseSwitch(name, getZOAEnvValue_20_0(name), &note);
  if (!note.empty()) ZOA_TRACE_ALWAYS("*** ThriftRpcBridge: " << note << ": " << consequence);
  return on ? kOn : kOff;
}

// Read once; two threads that both find it unread read the same configuration (each may
// write its note), and the first to publish wins.
bool valueOf(std::atomic<int>& value, const char* name, const char* consequence) {
  int known = value.load(std::memory_order_acquire);
  if (known == kUnread) {
    int expected = kUnread;
    const int read = readSwitch(name, consequence);
    if (!value.compare_exchange_strong(expected, read, std::memory_order_acq_rel)) return expected == kOn;
    known = read;
  }
  return known == kOn;
}

}  // namespace

bool ReclaimSettings::parseSwitch(const std::string& name, const std::string& text, std::string* note) {
  note->clear();
  if (text.empty() || text == "0") return false;
  if (text == "1") return true;
  *note = name + "=\"" + escapeControls(boundedPeerText(text)) + "\" is not 0 or 1";
  return false;
}

bool ReclaimSettings::reclaimDeadPeers() {
  return valueOf(g_reclaim, kReclaimName, "dead peers' references are not reclaimed");
}

bool ReclaimSettings::uniqueKernelIds() {
  return reclaimDeadPeers() &&
         valueOf(g_unique, kUniqueName, "a restarted peer's earlier run is reclaimed only on kernel event 3");
}

void ReclaimSettings::setForTesting(bool reclaimDeadPeers, bool uniqueKernelIds) {
  g_reclaim.store(reclaimDeadPeers ? kOn : kOff, std::memory_order_release);
  g_unique.store(uniqueKernelIds ? kOn : kOff, std::memory_order_release);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
