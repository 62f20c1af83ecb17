#pragma once
// The Thrift threaded server of one bridge server, with one thread per connection from
// ConnectionThreadFactory, whose accept loop survives a connection that cannot be given
// a thread. Thrift's own server lets that failure out of its loop, which then ends for
// good while the listening socket stays open: peers would connect into the backlog and
// never be served. Here the connection is closed, one always-written line reports it
// (at most one a second, with the count of those left out), and the loop accepts again.
// Thread-safe as Thrift's threaded server: the loop runs on one thread, connections end
// on their own threads, the client map is guarded by the base's client monitor.
#include <memory>
#include <string>

#include <thrift/server/TThreadedServer.h>

#include "Frame/ThrottledLine.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ResilientThreadedServer : public apache::thrift::server::TThreadedServer {
 public:
  // serverId: the T_Server's identity, for the lines that name this server.
  ResilientThreadedServer(
      std::string serverId, const std::shared_ptr<apache::thrift::TProcessor>& processor,
      const std::shared_ptr<apache::thrift::transport::TServerTransport>& serverTransport,
      const std::shared_ptr<apache::thrift::transport::TTransportFactory>& transportFactory,
      const std::shared_ptr<apache::thrift::protocol::TProtocolFactory>& protocolFactory);

 protected:
  // The base's, except that a thread which cannot be made (or anything else thrown on
  // the way) drops the connection from the bookkeeping and leaves the loop as a
  // transport exception, on which the loop closes the connection's transports and
  // accepts the next one.
  void onClientConnected(
      const std::shared_ptr<apache::thrift::server::TConnectedClient>& client) override;
  // The base's for connections that had a thread; nothing for one that never had.
  void onClientDisconnected(apache::thrift::server::TConnectedClient* client) override;

 private:
  const std::string m_serverId;
  ThrottledLine m_noThreadLine;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
