/*
 * Keeps the idle connections to one peer in an intrusive doubly linked list: returns append at the
 * tail, and a hand-out takes the head or a preferred entry from anywhere. openConnection makes a
 * connection that is outside the list until returnConnection first links it. The links, the
 * inIdleList flag and the count change together, in forget and returnConnection, so a connection
 * is linked exactly while its flag is set.
 */
#include "Client/ConnectionPool.h"

#include <charconv>
#include <memory>
#include <string_view>
#include <stdexcept>
#include <utility>

#include <thrift/Thrift.h>

#include "Client/T_Client.h"
#include "Frame/PrintfText.h"
#include "Frame/Trace.h"
#include "ZOA/Kernel.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// The pool keeps its own copy of the reference, so the caller's may go away. A missing "kid"
// reaches hexToInt as an empty string.
ConnectionPool::ConnectionPool(const ZOA_POR& reference)
    : por(reference), kernelId(hexToInt(attribute(reference, "kid"))) {}

// `preferred` must be null or still alive, because its fields are read. One that is busy or
// belongs to another pool is passed over for the head of the list.
PooledConnection* ConnectionPool::takeIdleConnection(PooledConnection* preferred, int64_t nowUs) {
  // Checked by the caller only when it has been idle for a while (ThriftClientUtil):
  // back-to-back calls take it unchecked.
  PooledConnection* connection =
      preferred != nullptr && preferred->pool == this && preferred->inIdleList ? preferred : m_idleFirst;
  if (connection == nullptr) return nullptr;
  // Unlinked before it is handed out, so that the next caller cannot be given the same connection.
  forget(connection);
  markBusy(connection, nowUs);
  return connection;
}

std::unique_ptr<PooledConnection> ConnectionPool::openConnection(const T_Client::Bounds& bounds) {
  const std::string sec = attribute(por, "sec");
  if (sec.empty()) {
    throw std::runtime_error("ConnectionPool::openConnection: reference has no security letter");
  }
  auto client = std::make_unique<T_Client>(por.serverInfo.ep.addr, por.serverInfo.ep.port, sec[0], bounds);
  // Either early return destroys the client. The letter 'U' has no handshake to run, so such a
  // connection is handed over after init() alone.
  if (client->init() != 0) return nullptr;
  // The TLS handshake, and with it the check of the server's certificate, runs at the
  // first exchange; a server that fails it gets no connection.
  if (sec[0] != 'U' && client->firstExchange() != 0) return nullptr;
  return std::make_unique<PooledConnection>(this, std::move(client),
                                            static_cast<int32_t>(getZOAKernelID_20()));
}

void ConnectionPool::markBusy(PooledConnection* connection, int64_t nowUs) {
  connection->busy = true;
  // The cast through uint32_t keeps the low 32 bits: 4294967301 is stored as 5. Values wrap and
  // can be negative, so they do not order hand-outs over a long time.
  connection->lastUsed = static_cast<int32_t>(static_cast<uint32_t>(nowUs));
}

void ConnectionPool::returnConnection(PooledConnection* connection) {
  connection->busy = false;
  connection->idleSinceUs = microTime();
  // A connection that is still linked is taken out first; it then moves to the tail instead of
  // being linked and counted twice.
  if (connection->inIdleList) forget(connection);
  // In an empty list m_idleLast is null, so the connection becomes the first entry as well as the
  // last.
  connection->idlePrev = m_idleLast;
  connection->idleNext = nullptr;
  (m_idleLast != nullptr ? m_idleLast->idleNext : m_idleFirst) = connection;
  m_idleLast = connection;
  connection->inIdleList = true;
  ++m_idleCount;
}

void ConnectionPool::forget(PooledConnection* connection) {
  // Without this test an unlinked connection, whose links are both null, would clear the list's
  // two ends and lower the count. For a linked one in A-B-C, forgetting B joins A and C;
  // forgetting A makes B the first.
  if (!connection->inIdleList) return;
  (connection->idlePrev != nullptr ? connection->idlePrev->idleNext : m_idleFirst) = connection->idleNext;
  (connection->idleNext != nullptr ? connection->idleNext->idlePrev : m_idleLast) = connection->idlePrev;
  connection->idlePrev = nullptr;
  connection->idleNext = nullptr;
  connection->inIdleList = false;
  --m_idleCount;
}

std::string ConnectionPool::dump(bool fullForm) const {
  std::string text = "\n";
  text += printfText("-----(pool %p - pid=%5d, P%s-K%s-S%s sec=%s)--------------------",
                     static_cast<const void*>(this), static_cast<int>(processId()),
                     attribute(por, "pid").c_str(), attribute(por, "kid").c_str(),
                     attribute(por, "sst").c_str(), attribute(por, "sec").c_str());
  text += "\n";
  // Busy connections are not in the list, so they appear neither as lines nor in the count below.
  for (const PooledConnection* connection = m_idleFirst; connection != nullptr; connection = connection->idleNext) {
    text += connection->line("    ", fullForm) + "\n";
  }
  text += printfText(
      "-----(%3d connections)----------------------------------------------------------------------------",
      static_cast<int>(m_idleCount));
  text += "\n";
  return text;
}

std::string ConnectionPool::poolKey(const ZOA_POR& reference) {
  // Without printf: the text of "%s:%d%s-%s-%s", each text up to its first NUL as printf
  // would take it.
  const auto text = [&](const char* name) {
    const auto it = reference.serverInfo.attributes.find(name);
    return it == reference.serverInfo.attributes.end() ? std::string_view()
                                                       : std::string_view(it->second.c_str());
  };
  const std::string_view addr(reference.serverInfo.ep.addr.c_str());
  // An int takes at most 11 characters, as in "-2147483648", so to_chars cannot run out of room.
  // It writes no NUL, hence the end pointer.
  char port[12];
  const auto portEnd = std::to_chars(port, port + sizeof port, reference.serverInfo.ep.port).ptr;
  const std::string_view sec = text("sec");
  const std::string_view kid = text("kid");
  const std::string_view sst = text("sst");
  std::string key;
  // The 3 stands for the colon and the two dashes. Address "host", port 9090, "sec" U, "kid" 1a
  // and "sst" 77 give "host:9090U-1a-77".
  key.reserve(addr.size() + static_cast<size_t>(portEnd - port) + sec.size() + kid.size() +
              sst.size() + 3);
  key.append(addr).append(1, ':').append(port, portEnd).append(sec).append(1, '-').append(kid);
  key.append(1, '-').append(sst);
  return key;
}

std::string ConnectionPool::attribute(const ZOA_POR& reference, const char* name) {
  const auto it = reference.serverInfo.attributes.find(name);
  return it == reference.serverInfo.attributes.end() ? std::string() : it->second;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
