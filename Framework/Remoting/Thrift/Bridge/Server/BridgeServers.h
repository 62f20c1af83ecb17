#pragma once
// This process's bridge servers, one per security type: the unsecure ('U') and the
// kwe-secure ('W') one that initialisation starts, and the secure ('S') one that the
// registry starts on demand.
// Thread-safe: the 'U' and 'W' servers are set by startAtInitialisation on the
// initialising thread before any server thread exists and are read-only afterwards until
// the next startAtInitialisation; m_secureLock guards the 'S' server, and is a leaf:
// nothing else is locked (but the Thrift server's own leaf lock of its connection
// count), started or stopped while it is held. When the 'S' server may
// start and stop is the registry's decision (ThriftServerUtil's m_cacheLock).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Frame/FiguresLine.h"
#include "ZOA/RecursiveMutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class TPEventHandler;
class T_Server;

class BridgeServers {
 public:
  BridgeServers();
  ~BridgeServers();
  BridgeServers(const BridgeServers&) = delete;
  BridgeServers& operator=(const BridgeServers&) = delete;

  // Drops the 'U' and 'W' servers of an earlier start and starts new ones: 0, or the
  // servers that did not start (BridgeErrors::ServerFailures: 1 'U', 100 'W'). `addr`
  // only names this host in the trace lines.
  int32_t startAtInitialisation(const std::string& addr,
                                const std::shared_ptr<TPEventHandler>& handler);
  // Drops the 'U' and 'W' servers (after a stop: a stop joins their connections).
  void dropInitialisationServers();
  // Stops the 'U' and 'W' servers and `secure`, the 'S' server as the caller read it
  // (ofType) under the exclusion that decides whether an 'S' server may still start:
  // 0, or the servers that did not stop (BridgeErrors::ServerFailures: 1 'U' absent or
  // failed, 10 'S' failed, 100 'W' absent or failed). The servers stay until the next
  // start.
  int32_t stopAll(T_Server* secure);

  // Whether a stop of one of the servers left connections running (TbServerStopTimeoutMs).
  bool leftConnectionsBehind() ZOA_EXCLUDES(m_secureLock);
  // Destroys a server, unless its stop left connections running: their threads still use
  // it, so it is kept until the process ends.
  static void retire(std::unique_ptr<T_Server> server);

  // Starts the 'S' server; false, and none set, when it does not come up.
  bool startSecure(const std::string& addr, const std::shared_ptr<TPEventHandler>& handler)
      ZOA_EXCLUDES(m_secureLock);
  bool hasSecure() ZOA_EXCLUDES(m_secureLock);
  // Hands the 'S' server over to the caller, which destroys it (unlocked).
  std::unique_ptr<T_Server> takeSecure() ZOA_EXCLUDES(m_secureLock);

  // The server of a security type; null when that server is absent. The 'S' server is
  // never removed once set until the next startAtInitialisation, so the pointer stays
  // valid.
  T_Server* ofType(int32_t securityType) ZOA_EXCLUDES(m_secureLock);
  // Port of the server of a security type; -1 when that server is absent.
  int32_t port(int32_t securityType);
  // Each server that exists, 'U', 'W', then 'S', with its connections now.
  std::vector<FiguresLine::ServerConnections> connections() ZOA_EXCLUDES(m_secureLock);

  // The id of the server of a "sec" letter ("W", "S", anything else 'U'), or a text
  // that names the absent one.
  std::string idFor(const std::string& sec) ZOA_EXCLUDES(m_secureLock);

 private:
  // Both set by startAtInitialisation only (see the class comment).
  std::unique_ptr<T_Server> m_server_u;
  std::unique_ptr<T_Server> m_server_w;

  Threading::RecursiveMutex_20_0 m_secureLock;
  std::unique_ptr<T_Server> m_server_s ZOA_GUARDED_BY(m_secureLock);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
