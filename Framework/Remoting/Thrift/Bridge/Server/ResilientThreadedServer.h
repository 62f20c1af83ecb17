#pragma once
// The Thrift threaded server of one bridge server, with one thread per connection from
// ConnectionThreadFactory, whose accept loop survives a connection that cannot be given
// a thread. Thrift's own server lets that failure out of its loop, which then ends for
// good while the listening socket stays open: peers would connect into the backlog and
// never be served. Here the connection is closed, one always-written line reports it
// (at most one a second, with the count of those left out), and the loop accepts again.
//
// With the connection cap, the connections it serves are counted (ConnectionCap); with
// the stop time-out, a stop whose connections cannot finish (servants blocked in local
// calls) gives up waiting for them once it has passed: their threads are left to run on,
// detached, and what they write from then on is dropped (IncomingTransport), so that a
// reply that comes after the stop reaches no peer. Such a server is never destroyed: the
// threads it left still use it when they come back. Without the time-out the loop returns
// once every connection has finished, as Thrift's does.
// Thread-safe as Thrift's threaded server: the loop runs on one thread, connections end
// on their own threads, the client map is guarded by the base's client monitor.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <thrift/server/TThreadedServer.h>

#include "Frame/ThrottledLine.h"
#include "Server/ConnectionCap.h"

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

  // The server's bounds, given before it serves; each may be absent (null, 0).
  // `abandoned` is set when a stop gives up waiting for connections.
  void bound(std::shared_ptr<ConnectionCap> cap, int32_t stopTimeoutMs,
             std::shared_ptr<std::atomic<bool>> abandoned);

  // Thrift's loop; then, after a stop, the wait for the connections, at most the stop
  // time-out when there is one.
  void serve() override;
  // The connections that the last stop left running (0 when it waited for all).
  int64_t connectionsLeft() const { return m_left.load(); }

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
  // The stop time-out has passed: the connections still served are left to run on.
  // Called with the client monitor held.
  void leaveConnectionsRunning();

  const std::string m_serverId;
  ThrottledLine m_noThreadLine;
  std::shared_ptr<ConnectionCap> m_cap;
  int32_t m_stopTimeoutMs = 0;
  std::shared_ptr<std::atomic<bool>> m_abandoned;
  std::atomic<int64_t> m_left{0};
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
