#pragma once
// The connections of the process to one peer server (one pool key: endpoint, security
// letter, kernel id and server start stamp). An idle connection is handed out to the
// thread that used it last when that thread asks for one (ThriftClientUtil knows which);
// otherwise the one returned longest ago goes first.
// Not thread-safe by itself: `idle` and the connections in it are used only under
// ThriftClientUtil's mutex; `por` and `kernelId` never change, and openConnection,
// which reads nothing else, runs without the mutex.
#include <cstdint>
#include <memory>
#include <string>

#include "BridgeServer_types.h"
#include "Client/PooledConnection.h"
#include "Client/T_Client.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ConnectionPool {
 public:
  explicit ConnectionPool(const ZOA_POR& reference);

  // `preferred` when it is one of this pool's idle connections, else the one returned
  // longest ago; now busy, its hand-out at `nowUs` (microTime). nullptr when none is idle.
  PooledConnection* takeIdleConnection(PooledConnection* preferred, int64_t nowUs);
  // A new connection, not yet busy and not among the idle ones (nullptr when it could
  // not be opened, or when its first exchange over TLS failed): it belongs to the
  // caller, who enters it in the connection map. Its setup and its calls are bounded by
  // `bounds` (T_Client). Throws std::runtime_error when the reference names no security
  // letter. Waits on the network: never call it under the mutex.
  std::unique_ptr<PooledConnection> openConnection(const T_Client::Bounds& bounds);
  // Marks a connection busy for one hand-out at `nowUs` (microTime).
  static void markBusy(PooledConnection* connection, int64_t nowUs);
  // Makes the connection idle again, last in the hand-out order, idle from now on.
  void returnConnection(PooledConnection* connection);
  // Takes the connection out of the idle list (it is being closed); nothing when it is
  // not in it.
  void forget(PooledConnection* connection);
  // The idle connections.
  int32_t idleCount() const { return m_idleCount; }

  // The pool dump (full-form connection lines with trace bit 31).
  std::string dump(bool fullForm) const;

  // "%s:%d%s-%s-%s" from address, port, "sec", "kid" and "sst".
  static std::string poolKey(const ZOA_POR& reference);
  // The attribute's value, empty when the reference has none.
  static std::string attribute(const ZOA_POR& reference, const char* name);

  const ZOA_POR por;                 // the reference that created the pool
  const int32_t kernelId;             // the "kid" attribute read as hexadecimal
  // The connections of the pool that are open (idle or busy) plus the setups of new ones
  // under way: ThriftClientUtil removes the pool when this drops to 0, so that the pools
  // of endpoints that peers named once do not accumulate.
  int32_t holders = 0;

 private:
  // The idle connections (not owned) in the order of return, linked through their
  // idlePrev and idleNext: a borrow takes any of them, a thread's own included, and a
  // return appends, each without a search or an allocation.
  PooledConnection* m_idleFirst = nullptr;
  PooledConnection* m_idleLast = nullptr;
  int32_t m_idleCount = 0;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
