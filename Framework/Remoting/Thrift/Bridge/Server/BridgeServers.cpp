/*
 * Starts, stops, retires and looks up the Thrift servers that take this process's bridge calls.
 * Two are started together at initialisation and a third later on request, each through startOne,
 * which hands back null on failure. A server leaves its member by being moved out, and the
 * initialisation servers then go through retire, which destroys them or parks them for good.
 * Lookups by type, port or id read the same three members, taking m_secureLock around m_server_s
 * only.
 */
#include "Server/BridgeServers.h"

#include <new>
#include <utility>
#include <vector>

#include "Frame/BridgeErrors.h"
#include "Frame/Trace.h"
#include "Server/SecurityTypes.h"
#include "Server/TPEventHandler.h"
#include "Server/T_Server.h"
#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using BridgeErrors::Server;
using BridgeErrors::ServerFailures;
using Threading::RecursiveLock_20_0;

namespace {

// Starts one server on the first free port; null, after the failure line, when it does
// not come up.
std::unique_ptr<T_Server> startOne(const char* name, char letter, const char* transport,
                                   const std::string& addr,
                                   const std::shared_ptr<TPEventHandler>& handler) {
  auto server = std::make_unique<T_Server>(name, letter);
  if (server->start(0, handler) != 0) {
    server.reset();  // gone before the line, as its own lines come first
    ZOA_TRACE_ALWAYS("ThriftServerUtil::startServer: failed to start " << transport << " transport");
    return nullptr;
  }
  // Maps the capital letter to its small one by offset, 'U' to 'u', so that the trace shows the
  // port as u followed by its number.
  const char lower = static_cast<char>(letter - 'A' + 'a');
  ZOA_TRACE(kTraceUs, "ThriftServerUtil::startServer, addr=" << addr << ":" << lower << server->port());
  return server;
}

}  // namespace

// Defaulted here and not in the header, because the unique_ptr members need the complete T_Server
// to delete it.
BridgeServers::BridgeServers() = default;
BridgeServers::~BridgeServers() = default;

int32_t BridgeServers::startAtInitialisation(const std::string& addr,
                                             const std::shared_ptr<TPEventHandler>& handler) {
  // The old servers go first, so a failed start leaves a null member and not a stale server. The
  // two starts are independent: 'W' is still tried when 'U' failed.
  dropInitialisationServers();
  ServerFailures failures;
  m_server_u = startOne("tbs_u", 'U', "unsecure", addr, handler);
  if (!m_server_u) failures.add(Server::kUnsecure);
  m_server_w = startOne("tbs_w", 'W', "kwe secure", addr, handler);
  if (!m_server_w) failures.add(Server::kKweSecure);
  return failures.code();
}

void BridgeServers::dropInitialisationServers() {
  retire(std::move(m_server_u));
  retire(std::move(m_server_w));
}

bool BridgeServers::leftConnectionsBehind() {
  if (m_server_u && m_server_u->leftConnectionsBehind()) return true;
  if (m_server_w && m_server_w->leftConnectionsBehind()) return true;
  RecursiveLock_20_0 lock(m_secureLock);
  return m_server_s && m_server_s->leftConnectionsBehind();
}

// Taking the pointer by value decides the ownership: the early return destroys the server with the
// parameter, the other path moves it into the kept list.
void BridgeServers::retire(std::unique_ptr<T_Server> server) {
  if (!server || !server->leftConnectionsBehind()) return;  // destroyed on return
  struct Kept {
    Threading::Mutex_20_0 lock;
    std::vector<std::unique_ptr<T_Server>> servers ZOA_GUARDED_BY(lock);
  };
  // Never destroyed, like what it keeps.
  alignas(Kept) static unsigned char storage[sizeof(Kept)];
  // Built by placement new in static storage, so no destructor runs at process exit; one would
  // destroy the vector and with it servers whose threads are still running. The static pointer
  // makes the construction happen once, even with concurrent callers.
  static Kept* const kept = ::new (storage) Kept();
  Threading::MutexLock_20_0 lock(kept->lock);
  kept->servers.push_back(std::move(server));
}

int32_t BridgeServers::stopAll(T_Server* secure) {
  ServerFailures failures;
  // An absent 'U' or 'W' counts as a failure, while an absent 'S' does not, since it exists only
  // on demand. A failure does not end the sequence: the remaining servers are still stopped.
  if (!m_server_u || m_server_u->stop() == -1) failures.add(Server::kUnsecure);
  if (secure && secure->stop() == -1) failures.add(Server::kSecure);
  if (!m_server_w || m_server_w->stop() == -1) failures.add(Server::kKweSecure);
  return failures.code();
}

bool BridgeServers::startSecure(const std::string& addr,
                                const std::shared_ptr<TPEventHandler>& handler) {
  // Started without the lock: lookups go on while the server binds.
  std::unique_ptr<T_Server> secure = startOne("tbs_s", 'S', "secure", addr, handler);
  if (!secure) return false;
  // The lock covers just the publishing of a server that is already up, so a lookup sees either
  // none or a started one.
  RecursiveLock_20_0 lock(m_secureLock);
  m_server_s = std::move(secure);
  return true;
}

bool BridgeServers::hasSecure() {
  RecursiveLock_20_0 lock(m_secureLock);
  return m_server_s != nullptr;
}

std::unique_ptr<T_Server> BridgeServers::takeSecure() {
  RecursiveLock_20_0 lock(m_secureLock);
  // The result is moved out before the lock is released, and the member is null from then on, so
  // hasSecure turns false at once.
  return std::move(m_server_s);
}

T_Server* BridgeServers::ofType(int32_t securityType) {
  switch (securityType) {
    case SecurityTypes::kKwe:
      return m_server_w.get();
    case SecurityTypes::kSecure: {
      RecursiveLock_20_0 lock(m_secureLock);
      // The lock protects the read of the pointer, not its later use: the caller's pointer is good
      // only until someone takes the server over through takeSecure.
      return m_server_s.get();
    }
    case SecurityTypes::kUnsecure:
      return m_server_u.get();
  }
  // An unknown security type ends here as if its server were absent, which port() turns into -1.
  return nullptr;
}

int32_t BridgeServers::port(int32_t securityType) {
  T_Server* server = ofType(securityType);
  return server ? server->port() : -1;
}

std::vector<FiguresLine::ServerConnections> BridgeServers::connections() {
  std::vector<FiguresLine::ServerConnections> list;
  const auto add = [&list](const T_Server& server) {
    list.push_back({server.name(), server.port(), T_Server::stateName(server.state()), server.connections(),
                    server.peakConnections()});
  };
  if (m_server_u) add(*m_server_u);
  if (m_server_w) add(*m_server_w);
  // Read under the leaf lock: the server cannot be taken away meanwhile, and the Thrift
  // server's count takes only a lock of its own.
  RecursiveLock_20_0 lock(m_secureLock);
  if (m_server_s) add(*m_server_s);
  return list;
}

std::string BridgeServers::idFor(const std::string& sec) {
  if (sec == "W") return m_server_w ? m_server_w->id() : "m_server_w_IS_NULL";
  if (sec == "S") {
    RecursiveLock_20_0 lock(m_secureLock);
    // The returned string is built while the lock is still held, so the server cannot be taken
    // away in the middle.
    return m_server_s ? m_server_s->id() : "m_server_s_IS_NULL";
  }
  return m_server_u ? m_server_u->id() : "m_server_u_IS_NULL";
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
