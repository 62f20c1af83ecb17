#include "Client/ThriftClientUtil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

#include "Frame/BridgeSettings.h"
#include "Frame/MessageConnectMemo.h"
#include "Frame/PrintfText.h"
#include "Frame/Trace.h"
#include "ZOA/ZOAEnv.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using ZOA::Threading::RecursiveLock_20_0;

namespace {

constexpr int32_t kMinPoolSize = 32;
constexpr int32_t kMaxPoolSize = 256;

// The connections this thread gave back last, one per pool, the latest first: its next
// borrow from that pool takes the same connection when it is idle, so that the thread's
// calls stay on one connection and one server thread instead of waking a different one
// on another CPU each time. Only a preference: an entry whose connection has closed (its
// serial no longer found) or is busy is passed over. Trivially destructible, as a library
// that a host loads and unloads needs.
struct ReturnedConnection {
  const ThriftClientUtil* util;
  const ConnectionPool* pool;
  const BridgeServerClient* client;
  uint64_t serial;
};
constexpr int kRememberedPools = 4;
thread_local ReturnedConnection t_returned[kRememberedPools];

void rememberReturn(const ThriftClientUtil* util, const PooledConnection& connection,
                    const BridgeServerClient* client) {
  int slot = kRememberedPools - 1;
  for (int i = 0; i < kRememberedPools; ++i) {
    if (t_returned[i].util == util && t_returned[i].pool == connection.pool) {
      slot = i;
      break;
    }
  }
  for (int i = slot; i > 0; --i) t_returned[i] = t_returned[i - 1];
  t_returned[0] = {util, connection.pool, client, connection.serial};
}

// Numbers the connections of every instance, so that an entry of t_returned never names
// a later connection of another instance that happens to lie at the same address.
std::atomic<uint64_t> g_lastSerial{0};

std::string nameOrNA(const ZOA_POR& reference, const char* name) {
  const auto it = reference.serverInfo.attributes.find(name);
  return it == reference.serverInfo.attributes.end() || it->second.empty() ? std::string("NA") : it->second;
}

ThrException thrException(int32_t code, const std::string& text) {
  ThrException e;
  e.errorCode = code;
  e.errorText = text;
  return e;
}

// Peers' attribute values appear in the dumps: control characters are written
// escaped, line by line, so that the dump keeps its own line breaks.
std::string escapedLines(const std::string& text) {
  // "a\nb\n" is cut into "a" and "b", each escaped alone, with the line breaks put back between
  // and after them. A last line without a break gets none.
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += escapeControls(text.substr(start, end - start));
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// The bounds of the process's connections, from the settings read at load.
T_Client::Bounds processBounds() {
  const BridgeSettings& settings = BridgeSettings::process();
  T_Client::Bounds bounds;
  bounds.connectTimeoutMs = settings.value(BridgeSettings::kConnectTimeoutMs);
  bounds.callTimeoutMs = settings.value(BridgeSettings::kCallTimeoutMs);
  bounds.keepAliveSec = settings.value(BridgeSettings::kTcpKeepAliveSec);
  return bounds;
}

T_Client::Bounds connectBounds(const std::string& connectTimeoutSetting, std::string* note) {
  T_Client::Bounds bounds;
  bounds.connectTimeoutMs = ThriftClientUtil::parseConnectTimeout(connectTimeoutSetting, note);
  return bounds;
}

// Built in place and never destroyed: host threads may still call out while the
// process exits, and connections are not closed at unload.
union InstanceStorage {
  InstanceStorage()
      : util(ThriftClientUtil::parsePoolSize(getZOAEnvValue_20_0("TbCnxnPoolSize")), processBounds()) {}
  ~InstanceStorage() {}
  ThriftClientUtil util;
};

// The instance exists from library load on, before any other part runs.
const bool g_createdAtLoad = (ThriftClientUtil::instance(), true);

}  // namespace

ThriftClientUtil& ThriftClientUtil::instance() {
  // A function-local static is initialised once even if several threads arrive together, and it is
  // ready for a caller that runs before this file's own globals are set.
  static InstanceStorage storage;
  (void)g_createdAtLoad;
  return storage.util;
}

ThriftClientUtil::ThriftClientUtil(int32_t poolSize_, const std::string& connectTimeoutSetting)
    : m_poolSize(poolSize_), m_bounds(connectBounds(connectTimeoutSetting, &m_connectTimeoutNote)) {}

ThriftClientUtil::ThriftClientUtil(int32_t poolSize_, const T_Client::Bounds& bounds)
    : m_poolSize(poolSize_), m_bounds(bounds) {}

ThriftClientUtil::CallPeer::CallPeer(const ZOA_POR& reference)
    : key(ConnectionPool::poolKey(reference)),
      implName(nameOrNA(reference, "impl")),
      intfName(nameOrNA(reference, "intf")) {}

int32_t ThriftClientUtil::parsePoolSize(const std::string& text) {
  if (text.empty()) return kMinPoolSize;
  errno = 0;
  char* end = nullptr;
  // Trailing text is ignored and the result is clamped: "100x" gives 100, "abc" gives 32 and
  // "1000" gives 256. A number too large for long comes back as the largest or smallest long and
  // is clamped like any other.
  const long value = std::strtol(text.c_str(), &end, 10);  // 0 when no integer leads
  if (value < kMinPoolSize) return kMinPoolSize;
  if (value > kMaxPoolSize) return kMaxPoolSize;
  return static_cast<int32_t>(value);
}

int32_t ThriftClientUtil::parseConnectTimeout(const std::string& text, std::string* note) {
  return BridgeSettings::parse(BridgeSettings::rule(BridgeSettings::kConnectTimeoutMs), text, note);
}

BridgeServerClient* ThriftClientUtil::getConnection(const ZOA_POR& reference) {
  return getConnection(reference, CallPeer(reference));
}

BridgeServerClient* ThriftClientUtil::getConnection(const ZOA_POR& reference, const CallPeer& peer) {
  const std::string& key = peer.key;
  MessageConnectMemo* const memo = MessageConnectMemo::current();
  ConnectionPool* pool = nullptr;
  uint64_t closesBefore = 0;
  // An idle connection that its peer closed, destroyed once the lock is no longer held.
  std::unique_ptr<PooledConnection> closedByPeer;
  BridgeSettings::process().writeNotesOnce();
  const int64_t now = microTime();
  {
    RecursiveLock_20_0 lock(mutex);
    if (!m_connectTimeoutNote.empty()) {
      ZOA_TRACE_ALWAYS("*** ThriftClientUtil: " << m_connectTimeoutNote);
      m_connectTimeoutNote.clear();
    }
    if (disabled.load()) throw thrException(kBridgeDisabled, BridgeErrors::Pool::kBridgeDisabledText);
    pool = getConnectionPool(reference, key);
    if (PooledConnection* connection = pool->takeIdleConnection(returnedByThisThread(pool), now)) {
      // A connection lent back-to-back is taken as it is; one idle for a while may have
      // been closed by its peer meanwhile (a server's idle time-out, a restart), which one
      // non-blocking poll tells. Nothing has been sent on it yet, so it is replaced by a
      // new connection, once: a request sent is never sent again.
      if (now - connection->idleSinceUs < kCheckIdleAfterUs || !connection->client ||
          !connection->client->unusableWhileIdle()) {
        return handOut(*connection, peer);
      }
      ZOA_TRACE(kTraceUc, "ThriftClientUtil::getConnection: key[" << key
                                                                  << "]: the idle connection was closed by the peer, "
                                                                     "connecting anew");
      // Its hold on the pool passes to the new connection's setup.
      closedByPeer = takeOut(connections.find(connection->client->getClient()));
    }
    if (memo != nullptr) {
      if (const ThrException* failed = memo->failure(this, key)) {
        if (closedByPeer) {
          releasePoolHold(pool);  // the closed connection's
        } else if (pool->holders == 0) {
          pools.erase(key);  // made for this borrow alone
        }
        throw *failed;
      }
    }
    closesBefore = beginSetup(pool->kernelId);
    // The setup's hold keeps the pool while the lock is not held (the closed connection's
    // hold was handed over to it above).
    if (!closedByPeer) ++pool->holders;
  }
  closedByPeer.reset();
  // The connect, the TLS handshake and the first exchange wait on the network: under
  // the lock one slow endpoint would hold up every borrow of the process. The pool
  // stays while this setup holds it, and the new connection is this thread's alone
  // until it is entered.
  std::unique_ptr<PooledConnection> created;
  try {
    created = pool->openConnection(m_bounds);
  } catch (...) {
    RecursiveLock_20_0 lock(mutex);
    endSetup(pool->kernelId);
    releasePoolHold(pool);
    throw;
  }
  {
    RecursiveLock_20_0 lock(mutex);
    const bool kernelClosedMeanwhile = endSetup(pool->kernelId) != closesBefore;
    if (!created) {
      releasePoolHold(pool);
      const ThrException failure = thrException(kCouldNotConnect, "could not connect to [" + key + "]");
      if (memo != nullptr) memo->remember(this, key, failure);
      throw failure;
    }
    // A borrow that began before disable() must not hand out what it opened after.
    if (!disabled.load()) {
      ConnectionPool::markBusy(created.get(), microTime());
      created->serial = ++g_lastSerial;
      ++m_opened;
      // Made while the kernel's connections were being closed: it serves the call it
      // was made for, like the connections that were busy then, but it does not join
      // the idle ones afterwards, which the close meant to be gone.
      created->closeWhenReleased = kernelClosedMeanwhile;
      // The setup's hold on the pool is the connection's from now on.
      PooledConnection& connection = *created;
      BridgeServerClient* const client = connection.client->getClient();
      connections.emplace(client, std::move(created));
      return handOut(connection, peer);
    }
    releasePoolHold(pool);
  }
  // Closed outside the lock (a TLS close writes to the peer); the connection no longer
  // reads its pool.
  created.reset();
  throw thrException(kBridgeDisabled, BridgeErrors::Pool::kBridgeDisabledText);
}

uint64_t ThriftClientUtil::beginSetup(int32_t kernelId) {
  SetupsUnderWay& setups = m_setups[kernelId];
  ++setups.count;
  return setups.closes;
}

uint64_t ThriftClientUtil::endSetup(int32_t kernelId) {
  const auto found = m_setups.find(kernelId);
  const uint64_t closes = found->second.closes;
  if (--found->second.count == 0) m_setups.erase(found);
  return closes;
}

BridgeServerClient* ThriftClientUtil::handOut(PooledConnection& connection, const CallPeer& peer) {
  BridgeServerClient* client = connection.client->getClient();
  // Mostly the names of the connection's previous call already, when a thread calls
  // through one handle again.
  if (connection.implName != peer.implName) connection.implName = peer.implName;
  if (connection.intfName != peer.intfName) connection.intfName = peer.intfName;
  if (traceFullDumps()) {
    traceRaw(escapedLines("--DeleteMe--\n" + connection.line("", true) + "\n"));
  }
  if (traceOn(kTraceMc)) traceConnectionMap();
  if (traceFullDumps()) {
    std::string block = "--DeleteMe--\n";
    for (const auto& entry : connections) block += entry.second->line("    ", true) + "\n";
    traceRaw(escapedLines(block));
  }
  // The request is sent as soon as the borrower has the client.
  connection.client->beginCall();
  return client;
}

ConnectionPool* ThriftClientUtil::getConnectionPool(const ZOA_POR& reference, const std::string& key) {
  ZOA_TRACE(kTraceUc, "ThriftClientUtil::getConnectionPool: key[" << key << "]");
  // The lookup inserts an empty slot for a new key, which the next line fills. Connections keep a
  // plain pointer to their pool, which stays valid when the map grows because the map holds only
  // the owning pointer. The pool keeps the reference of its first borrower, even if later ones
  // with the same key differ in other attributes.
  std::unique_ptr<ConnectionPool>& pool = pools[key];
  if (!pool) pool = std::make_unique<ConnectionPool>(reference);
  if (traceOn(kTraceMc)) traceRaw(escapedLines(pool->dump(traceFullDumps())));
  return pool.get();
}

void ThriftClientUtil::releaseConnection(const ZOA_POR& /*reference*/, BridgeServerClient* client) {
  if (client == nullptr) return;
  // Declared before the lock, so destroyed after it is released: a TLS close writes to
  // the peer.
  std::unique_ptr<PooledConnection> expired;
  RecursiveLock_20_0 lock(mutex);
  const auto found = connections.find(client);
  // Only clients that getConnection handed out come here; any other is ignored.
  if (found == connections.end() || !found->second->busy) return;
  PooledConnection& connection = *found->second;
  if (connection.client && connection.client->callExpired()) {
    // Its call ran past its deadline: the late reply must not be read by the next call.
    ConnectionPool* const pool = connection.pool;
    expired = takeOut(found);
    releasePoolHold(pool);
    if (traceOn(kTraceMc)) traceConnectionMap();
    return;
  }
  if (connection.closeWhenReleased) {
    closeConnection(found);
    if (traceOn(kTraceMc)) traceConnectionMap();
    return;
  }
  // Its names stay for the thread's next call through the same handle; the lines show an
  // idle connection's as "NA".
  connection.pool->returnConnection(&connection);
  rememberReturn(this, connection, client);
  if (static_cast<int64_t>(connections.size()) > static_cast<int64_t>(m_poolSize.load()) + kTrimSlack) {
    trimIdle(connection.idleSinceUs);
  }
  if (traceOn(kTraceMc)) traceConnectionMap();
}

PooledConnection* ThriftClientUtil::returnedByThisThread(const ConnectionPool* pool) {
  for (const ReturnedConnection& returned : t_returned) {
    if (returned.util != this || returned.pool != pool) continue;
    const auto found = connections.find(returned.client);
    if (found == connections.end() || found->second->serial != returned.serial) return nullptr;
    return found->second.get();
  }
  return nullptr;
}

void ThriftClientUtil::trimIdle(int64_t nowUs) {
  if (nowUs < m_noTrimBeforeUs) return;
  for (int32_t closed = 0; closed < kTrimSlack; ++closed) {
    auto longest = connections.end();
    // A connection given back later than any idle now is trimmed later than they are.
    int64_t firstTrimUs = nowUs + m_trimIdleAfterUs;
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      const PooledConnection& candidate = *it->second;
      if (candidate.busy) continue;
      if (nowUs - candidate.idleSinceUs < m_trimIdleAfterUs) {
        firstTrimUs = std::min(firstTrimUs, candidate.idleSinceUs + m_trimIdleAfterUs);
      } else if (longest == connections.end() || candidate.idleSinceUs < longest->second->idleSinceUs) {
        longest = it;
      }
    }
    if (longest == connections.end()) {
      m_noTrimBeforeUs = firstTrimUs;
      return;
    }
    closeConnection(longest);
  }
}

void ThriftClientUtil::closeConnection(ConnectionMap::iterator entry) {
  ConnectionPool* const pool = entry->second->pool;
  takeOut(entry).reset();  // closes its socket
  releasePoolHold(pool);
}

std::unique_ptr<PooledConnection> ThriftClientUtil::takeOut(ConnectionMap::iterator entry) {
  std::unique_ptr<PooledConnection> connection = std::move(entry->second);
  connection->pool->forget(connection.get());
  connections.erase(entry);
  if (traceOn(kTraceUc)) traceRaw(escapedLines(connection->line("closing: ", traceFullDumps()) + "\n"));
  return connection;
}

void ThriftClientUtil::releasePoolHold(ConnectionPool* pool) {
  if (--pool->holders > 0) return;
  // The pool's key is made from the reference that created it, as when it was entered.
  pools.erase(ConnectionPool::poolKey(pool->por));
}

void ThriftClientUtil::closeConnectionsToRemoteKernel(int32_t kernelId) {
  RecursiveLock_20_0 lock(mutex);
  ZOA_TRACE(kTraceUc, "s====( closeConnectionsToRemoteKernel kid=" << kernelId
                                                                   << " )===========================");
  const auto setups = m_setups.find(kernelId);
  if (setups != m_setups.end()) ++setups->second.closes;
  for (;;) {
    auto it = connections.begin();
    while (it != connections.end() && (it->second->busy || it->second->pool->kernelId != kernelId)) ++it;
    if (it == connections.end()) break;
    closeConnection(it);
  }
  if (traceOn(kTraceMc)) traceConnectionMap();
  ZOA_TRACE(kTraceUc, "e====( closeConnectionsToRemoteKernel kid=" << kernelId
                                                                   << " )===========================");
}

void ThriftClientUtil::closeConnections(const ZOA_POR& reference) {
  // Converted the same way as in the pool's constructor, so equal attributes compare equal: "1f"
  // is 31 on both sides.
  closeConnectionsToRemoteKernel(hexToInt(ConnectionPool::attribute(reference, "kid")));
}

// Takes no lock, so it need not wait for a borrow that is connecting under the mutex. A borrow
// already past its check still completes.
void ThriftClientUtil::disable() { disabled.store(true); }

std::string ThriftClientUtil::connectionMapDump(const ConnectionMap& map, bool fullForm) {
  int busy = 0;
  std::string text = "\n";
  text += printfText(
      "  -----(connection map - pid=%5d)----key----------------------stat---last_time_used-----interface-----",
      static_cast<int>(processId()));
  text += "\n";
  for (const auto& entry : map) {
    busy += entry.second->busy ? 1 : 0;
    text += entry.second->line("    ", fullForm) + "\n";
  }
  const int count = static_cast<int>(map.size());
  text += printfText(
      "  -----(%3d connections, %3d busy, %3d free)------------------------------------------------------------",
      count, busy, count - busy);
  text += "\n\n\n";
  return text;
}

void ThriftClientUtil::traceConnectionMap() {
  traceRaw(escapedLines(connectionMapDump(connections, traceFullDumps())));
}

int32_t ThriftClientUtil::openConnections() {
  RecursiveLock_20_0 lock(mutex);
  return static_cast<int32_t>(connections.size());
}

int32_t ThriftClientUtil::busyConnections() {
  RecursiveLock_20_0 lock(mutex);
  int32_t busy = 0;
  for (const auto& entry : connections) busy += entry.second->busy ? 1 : 0;
  return busy;
}

// The pointer serves only as a key and is not dereferenced, so a client that has been closed may
// be asked about.
bool ThriftClientUtil::holds(const BridgeServerClient* client) {
  RecursiveLock_20_0 lock(mutex);
  return connections.count(client) != 0;
}

int32_t ThriftClientUtil::idleConnections(const ZOA_POR& reference) {
  RecursiveLock_20_0 lock(mutex);
  const auto found = pools.find(ConnectionPool::poolKey(reference));
  return found == pools.end() ? 0 : found->second->idleCount();
}

int32_t ThriftClientUtil::poolCount() {
  RecursiveLock_20_0 lock(mutex);
  return static_cast<int32_t>(pools.size());
}

std::vector<FiguresLine::PeerConnections> ThriftClientUtil::peerConnections() {
  RecursiveLock_20_0 lock(mutex);
  std::map<const ConnectionPool*, int64_t> open;
  for (const auto& entry : connections) ++open[entry.second->pool];
  std::vector<FiguresLine::PeerConnections> list;
  list.reserve(pools.size());
  for (const auto& entry : pools) {
    const auto counted = open.find(entry.second.get());
    list.push_back({entry.first, counted == open.end() ? 0 : counted->second,
                    static_cast<int64_t>(entry.second->idleCount())});
  }
  return list;
}

int32_t ThriftClientUtil::lastUsedOf(const BridgeServerClient* client) {
  RecursiveLock_20_0 lock(mutex);
  const auto found = connections.find(client);
  return found == connections.end() ? 0 : found->second->lastUsed;
}

int64_t ThriftClientUtil::connectionsOpened() {
  RecursiveLock_20_0 lock(mutex);
  return m_opened;
}

// Stored without the clamping of parsePoolSize, and applied from the next release on.
void ThriftClientUtil::setPoolSizeForTesting(int32_t poolSize_) { m_poolSize.store(poolSize_); }

void ThriftClientUtil::setTrimIdleAfterForTesting(int64_t idleUs) {
  RecursiveLock_20_0 lock(mutex);
  m_trimIdleAfterUs = idleUs;
  m_noTrimBeforeUs = 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
