#pragma once
// The opt-in cap on one bridge server's connections ("TbServerMaxConnections"). While the
// server serves as many connections as the cap allows, a new one is accepted and ended at
// once (the peer reads an orderly end), with one always-written line at most once a
// second that counts those left out; the connections it serves go on, and the process's
// descriptors and threads stay below what the cap allows. Without the cap a server serves
// every connection it can give a thread and a descriptor.
// Thread-safe: the count is atomic. It rises only on the accept loop's thread, where the
// cap is also checked, so it never passes the cap; it falls on the connections' threads.
#include <atomic>
#include <cstdint>
#include <string>

#include "Frame/ThrottledLine.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ConnectionCap {
 public:
  // serverId names the server in the line; limit > 0.
  ConnectionCap(std::string serverId, int32_t limit);
  ConnectionCap(const ConnectionCap&) = delete;
  ConnectionCap& operator=(const ConnectionCap&) = delete;

  int32_t limit() const { return m_limit; }
  // Whether a new connection must be refused: the server serves its limit.
  bool full() const { return m_served.load() >= m_limit; }
  // A refused connection: the line, at most once a second.
  void refused();
  // A connection is served from now on (the accept loop), or no longer (its thread).
  void served() { m_served.fetch_add(1); }
  void ended() { m_served.fetch_sub(1); }
  int32_t servedCount() const { return m_served.load(); }
  uint64_t refusedCount() const { return m_refused.load(); }

 private:
  const std::string m_serverId;
  const int32_t m_limit;
  std::atomic<int32_t> m_served{0};
  std::atomic<uint64_t> m_refused{0};
  ThrottledLine m_line;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
