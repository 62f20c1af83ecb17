#include "Server/ResilientThreadedServer.h"

#include <exception>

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

void ResilientThreadedServer::onClientConnected(const std::shared_ptr<TConnectedClient>& client) {
  std::string reason;
  try {
    TThreadedServer::onClientConnected(client);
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
    if (activeClientMap_.find(client) == activeClientMap_.end()) return;
  }
  TThreadedServer::onClientDisconnected(client);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
