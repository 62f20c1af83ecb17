#include "Server/ConnectionDeadlines.h"

#include <sys/socket.h>

#include <utility>

#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ConnectionDeadlines::ConnectionDeadlines(std::string serverId, int32_t timeoutMs)
    : m_serverId(std::move(serverId)), m_timeoutMs(timeoutMs) {}

void ConnectionDeadlines::enter(Slot& slot, int fd, Phase phase) {
  Threading::MutexLock_20_0 lock(m_mutex);
  if (slot.entered) m_entries.erase(slot.at);
  const int64_t deadline = microTime() + static_cast<int64_t>(m_timeoutMs) * 1000;
  slot.at = m_entries.insert(m_entries.end(), Entry{deadline, fd, phase, &slot});
  slot.entered = true;
}

void ConnectionDeadlines::leave(Slot& slot) {
  Threading::MutexLock_20_0 lock(m_mutex);
  if (!slot.entered) return;
  m_entries.erase(slot.at);
  slot.entered = false;
}

int ConnectionDeadlines::endOverdue() {
  uint64_t waiting = 0;
  uint64_t reading = 0;
  int waitMs = m_timeoutMs;
  {
    Threading::MutexLock_20_0 lock(m_mutex);
    const int64_t now = microTime();
    while (!m_entries.empty() && m_entries.front().deadlineUs <= now) {
      const Entry overdue = m_entries.front();
      m_entries.pop_front();
      overdue.slot->entered = false;
      overdue.slot->ended.store(true);
      // Both directions: the connection's thread reads the end at once, whatever it
      // waits for, and a peer that is still there reads it too.
      ::shutdown(overdue.fd, SHUT_RDWR);
      ++(overdue.phase == kWaiting ? waiting : reading);
    }
    if (!m_entries.empty()) waitMs = static_cast<int>((m_entries.front().deadlineUs - now + 999) / 1000);
  }
  m_ended.fetch_add(waiting + reading);
  // Written after the lock is released: every connection's reads take it.
  if ((waiting > 0 || reading > 0) && traceOn(kTraceGs)) {
    ZOA_TRACE(kTraceGs, "T_Server: [" << m_serverId << "]: connections ended after " << m_timeoutMs
                                      << " ms: " << waiting << " without a request, " << reading
                                      << " with a request that did not arrive whole, pid=" << processId());
  }
  return waitMs;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
