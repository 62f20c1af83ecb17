#include "Server/ResilientThreadedServer.h"

#include <chrono>
#include <exception>
#include <utility>

#include <thrift/concurrency/Monitor.h>
#include <thrift/transport/TTransportException.h>

#include "Frame/Trace.h"
#include "Server/ConnectionThreadFactory.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::concurrency::Synchronized;
using apache::thrift::concurrency::Thread;
using apache::thrift::server::TConnectedClient;
using apache::thrift::server::TThreadedServer;
using apache::thrift::transport::TTransportException;

ResilientThreadedServer::ResilientThreadedServer(
    std::string serverId, const std::shared_ptr<apache::thrift::TProcessor>& processor,
    const std::shared_ptr<apache::thrift::transport::TServerTransport>& serverTransport,
    const std::shared_ptr<apache::thrift::transport::TTransportFactory>& transportFactory,
    const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& protocolFactory)
    : TThreadedServer(processor, serverTransport, transportFactory, protocolFactory,
                      std::make_shared<ConnectionThreadFactory>()),
      m_serverId(std::move(serverId)) {}

void ResilientThreadedServer::bound(std::shared_ptr<ConnectionCap> cap, int32_t stopTimeoutMs,
                                    std::shared_ptr<std::atomic<bool>> abandoned) {
  m_cap = std::move(cap);
  m_stopTimeoutMs = stopTimeoutMs;
  m_abandoned = std::move(abandoned);
}

void ResilientThreadedServer::serve() {
  apache::thrift::server::TServerFramework::serve();
  Synchronized sync(clientMonitor_);
  if (m_stopTimeoutMs <= 0) {
    while (!activeClientMap_.empty()) clientMonitor_.waitForever();
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_stopTimeoutMs);
    while (!activeClientMap_.empty()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        leaveConnectionsRunning();
        break;
      }
      (void)clientMonitor_.waitForTime(deadline);
    }
  }
  drainDeadClients();
}

void ResilientThreadedServer::leaveConnectionsRunning() {
  // First, so that no reply goes out once the stop has returned.
  if (m_abandoned) m_abandoned->store(true);
  for (const auto& entry : activeClientMap_) ConnectionThreadFactory::leaveRunning(entry.second);
  m_left.store(static_cast<int64_t>(activeClientMap_.size()));
  // Each thread holds itself, and its connection, while it runs.
  activeClientMap_.clear();
}

void ResilientThreadedServer::onClientConnected(const std::shared_ptr<TConnectedClient>& client) {
  std::string reason;
  try {
    TThreadedServer::onClientConnected(client);
    if (m_cap) m_cap->served();
    return;
  } catch (const std::exception& e) {
    // std::system_error at the thread limit; std::bad_alloc for the bookkeeping.
    reason = e.what();
  }
  // The base entered the connection with its thread, which never ran and so will never
  // take it out again. Released outside the monitor: the connection's own end
  // (onClientDisconnected) takes the monitor too.
  std::shared_ptr<Thread> neverStarted;
  {
    Synchronized sync(clientMonitor_);
    const auto entry = activeClientMap_.find(client.get());
    if (entry != activeClientMap_.end()) {
      neverStarted = std::move(entry->second);
      activeClientMap_.erase(entry);
    }
  }
  neverStarted.reset();
  ZOA_TRACE(kTraceGs, "T_Server: [" << m_serverId << "]: state=Up, no thread for a new connection ("
                                    << reason << "), connection closed, accepting again, pid="
                                    << processId());
  m_noThreadLine.write("*** T_Server: [" + m_serverId + "]: no thread for a new connection (" +
                       reason + "), connection closed; the server accepts on");
  // The loop goes on after this type of transport exception, and closes the
  // connection's transports (and so the socket) first.
  throw TTransportException(TTransportException::CLIENT_DISCONNECT,
                            "no thread for the connection: " + reason);
}

void ResilientThreadedServer::onClientDisconnected(TConnectedClient* client) {
  {
    Synchronized sync(clientMonitor_);
    // Absent: a connection that never had a thread, or one that a stop left running and
    // that has come back; nothing of either is kept here.
    if (activeClientMap_.find(client) == activeClientMap_.end()) return;
  }
  if (m_cap) m_cap->ended();
  TThreadedServer::onClientDisconnected(client);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
