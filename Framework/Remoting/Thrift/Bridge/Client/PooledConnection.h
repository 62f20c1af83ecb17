#pragma once
// One open connection of the process as the pool keeps it: the pool it belongs to,
// whether a caller holds it, when it was last handed out and what the current call is
// about (for the diagnostic lines), and its place among its pool's idle connections.
// Not thread-safe by itself: every field is guarded by ThriftClientUtil's mutex.
#include <cstdint>
#include <memory>
#include <string>

#include "Client/T_Client.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ConnectionPool;

struct PooledConnection {
  PooledConnection(ConnectionPool* pool, std::unique_ptr<T_Client> client, int32_t localKernelId);

  // The connection's diagnostic line. Normal form: the prefix, the peer, the state,
  // lastUsed and the names; full form (trace bit 31): the local and remote kernel, the
  // state and the names, and no prefix (the form has its own indentation).
  std::string line(const std::string& prefix, bool fullForm) const;

  ConnectionPool* const pool;        // not owned; the pool lives while it has connections
  std::unique_ptr<T_Client> client;  // null only in diagnostics tests
  bool busy = false;
  int32_t lastUsed = 0;  // low 32 bits of microTime at the last hand-out; 0 before the first
  int64_t idleSinceUs = 0;  // microTime when it was last given back; 0 while never idle
  const int32_t localKernelId;
  // The names of the reference of the current call, or of the last one while idle: the
  // lines show "NA" for an idle connection. A thread's next call through the same handle
  // finds them in place.
  std::string implName = "NA";
  std::string intfName = "NA";
  // Tells this connection from one opened later at the same address (ThriftClientUtil
  // numbers the connections it enters; 0 before).
  uint64_t serial = 0;
  // Its neighbours among its pool's idle connections, set and read by the pool alone.
  PooledConnection* idlePrev = nullptr;
  PooledConnection* idleNext = nullptr;
  bool inIdleList = false;
  // Set up while its kernel's connections were closed: closed when given back.
  bool closeWhenReleased = false;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
