#pragma once
// The process-wide registry of the incoming side: this process's identity as
// references show it, its bridge servers, the security type of every exported
// object, and the table of exported object stubs.
// Thread-safe: m_proxiesLock guards the stub table and the stubs' reference counts,
// m_securityLock the security types; lock order m_proxiesLock before m_securityLock.
// (Declarations the rest of the bridge relies on; the full class grows here.)
#include <cstdint>
#include <memory>
#include <string>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class TPEventHandler;

class ThriftServerUtil {
 public:
  static ThriftServerUtil& getInstance();

  // Starts the unsecure and the kwe-secure server: 0, or 1 (unsecure failed) plus
  // 100 (kwe-secure failed).
  int32_t startServer(uint32_t kid, std::shared_ptr<TPEventHandler> eventHandler);
  // 0, or the sum of 1 / 10 / 100 for each stop that failed.
  int32_t stopServers();
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
