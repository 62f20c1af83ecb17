#pragma once
// The opt-in idle time-out of one bridge server's connections ("TbServerIdleTimeoutMs").
// A connection on which no request starts within it is ended, and so is one whose request
// has begun but not arrived whole within it (a peer that stopped in the middle of a
// message, a TLS handshake that never completes: the handshake happens at the first read,
// while the connection waits for its first request). A request that has arrived whole is
// the servant's and is never cut.
//
// The reading transport of each connection enters its deadline while it waits for a
// request (the time-out from the end of the previous one) and again when the request's
// first bytes come (the time-out from then), and leaves once the request is whole. The
// server's accept loop, which otherwise waits for connections, waits no longer than to the
// earliest deadline and ends the connections whose deadline has passed by shutting their
// socket down: the connection's own thread then reads the end, and closes the connection
// as after any peer that hung up. No thread and no descriptor is added per connection.
//
// Thread-safe: m_mutex guards the entries and every slot's place among them. A connection
// leaves before its socket is closed, so a socket is shut down only while its connection
// still holds it, never after its descriptor could have been reused.
#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ConnectionDeadlines {
 public:
  enum Phase {
    kWaiting,  // for a request to begin
    kReading,  // a request that has begun
  };

 struct Slot;

 private:
  struct Entry {
    int64_t deadlineUs;  // microTime
    int fd;
    Phase phase;
    Slot* slot;
  };

 public:
  // One connection's place among the deadlines; owned by its reading transport.
  struct Slot {
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    // Set when the loop ended the connection: its reads fail from then on.
    std::atomic<bool> ended{false};

   private:
    friend class ConnectionDeadlines;
    bool entered = false;            // guarded by the owner's m_mutex
    std::list<Entry>::iterator at;   // valid while entered
  };

  // serverId names the server in the trace lines; timeoutMs > 0.
  ConnectionDeadlines(std::string serverId, int32_t timeoutMs);
  ConnectionDeadlines(const ConnectionDeadlines&) = delete;
  ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

  int32_t timeoutMs() const { return m_timeoutMs; }

  // The connection on `fd` is in `phase`: its deadline is the time-out from now, in place
  // of the one it had.
  void enter(Slot& slot, int fd, Phase phase) ZOA_EXCLUDES(m_mutex);
  // The connection has no deadline any more (its request is whole, or it closes).
  void leave(Slot& slot) ZOA_EXCLUDES(m_mutex);

  // The accept loop's part: ends the connections whose deadline has passed and returns the
  // milliseconds until the next deadline, or the time-out when no connection has one (a
  // deadline entered meanwhile lies at least that far ahead).
  int endOverdue() ZOA_EXCLUDES(m_mutex);
  // Connections ended so far (tests and trace lines).
  uint64_t endedCount() const { return m_ended.load(); }

 private:
  const std::string m_serverId;
  const int32_t m_timeoutMs;
  Threading::Mutex_20_0 m_mutex;
  // In the order of their deadlines: each is the time-out after its entry, and entries
  // are made under the mutex with the time read there.
  std::list<Entry> m_entries ZOA_GUARDED_BY(m_mutex);
  std::atomic<uint64_t> m_ended{0};
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
