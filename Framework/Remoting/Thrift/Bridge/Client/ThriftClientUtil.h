#pragma once
// The process's pool of outgoing connections to peer bridge servers: one pool per
// peer server, every open connection lent to exactly one caller for one service call,
// idle ones trimmed when there are too many and closed when their kernel has gone.
// A thread gets back the idle connection it gave back last to that pool, else the one
// given back longest ago: its calls stay on one connection, and so on one server thread.
// Trimming closes only connections that have stayed idle for a while (kTrimIdleAfterUs):
// under a steady load each connection is lent again within moments, and none is closed
// only to be reopened at the next borrow.
// Thread-safe: `mutex` guards the maps, every pool and every connection; `disabled` is
// atomic. A new connection is set up (connect, TLS handshake, first exchange) without
// the mutex, by the thread that needs it and for it alone, so that a slow endpoint
// holds up only the borrows that need a new connection to it; the opt-in setup
// time-out bounds how long they wait, the opt-in call deadline how long a call waits.
// A connection that has been idle for a second or more is checked before it is lent (one
// system call): one that its peer closed meanwhile, a server's idle time-out for instance, is
// closed and replaced by a new one before any request is sent.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BridgeServer.h"
#include "Client/ConnectionPool.h"
#include "Client/PooledConnection.h"
#include "Client/T_Client.h"
#include "Frame/BridgeErrors.h"
#include "Frame/FiguresLine.h"
#include "ZOA/RecursiveMutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ThriftClientUtil {
 public:
  // Error codes of the ThrException raised by getConnection (BridgeErrors::Pool), under
  // the pool's name for its callers.
  static constexpr int32_t kBridgeDisabled = BridgeErrors::Pool::kBridgeDisabled;
  static constexpr int32_t kCouldNotConnect = BridgeErrors::Pool::kCouldNotConnect;
  // Open connections beyond poolSize that are tolerated before releases trim, and the
  // most connections one release closes.
  static constexpr int32_t kTrimSlack = 8;
  // How long a connection must have stayed idle before trimming closes it (ten seconds):
  // under a steady load of more callers than poolSize + kTrimSlack each connection is
  // idle for moments only, and closing it would cost a connect at the next borrow (and a
  // TIME_WAIT entry per call on a real network).
  static constexpr int64_t kTrimIdleAfterUs = 10000000;
  // A connection idle at least this long (a second) is checked before it is lent again;
  // one lent back-to-back is not. A server's idle time-out below it is not seen in time.
  static constexpr int64_t kCheckIdleAfterUs = 1000000;

  using ConnectionMap = std::map<const BridgeServerClient*, std::unique_ptr<PooledConnection>>;

  // What a call handle works out once about its reference, for all its calls: the pool
  // key and the names that the connection lines show during a call ("NA" for an absent or
  // empty attribute).
  struct CallPeer {
    explicit CallPeer(const ZOA_POR& reference);
    std::string key;
    std::string implName;
    std::string intfName;
  };

  // The process's instance, created when the library is loaded and never destroyed.
  static ThriftClientUtil& instance();

  // An instance with the given soft limit and the text of its connect time-out setting,
  // whose note, if any, its first borrow writes; or with the bounds of its connections.
  // The process's instance reads "TbCnxnPoolSize" when it is made and the bounds from the
  // process's settings (Frame/BridgeSettings); further instances exist for tests only.
  explicit ThriftClientUtil(int32_t poolSize, const std::string& connectTimeoutSetting = "");
  ThriftClientUtil(int32_t poolSize, const T_Client::Bounds& bounds);
  ThriftClientUtil(const ThriftClientUtil&) = delete;
  ThriftClientUtil& operator=(const ThriftClientUtil&) = delete;

  // Borrows a connection to the reference's server for one service call: an idle one,
  // else a new one. Throws ThrException kBridgeDisabled or kCouldNotConnect,
  // std::runtime_error when the reference names no security letter. A new connection
  // whose setup outlasted a disable() is closed and the borrow fails as disabled; one
  // whose setup outlasted a closing of its kernel's connections serves this call and is
  // closed when it is given back. An idle connection that the peer has closed is
  // replaced by a new one (one connect), before anything is sent. The call's deadline,
  // if there is one, starts here. While a received message is handled
  // (MessageConnectMemo), an endpoint whose connect failed is not tried again: later
  // borrows for its pool key fail at once with the same record.
  BridgeServerClient* getConnection(const ZOA_POR& reference) ZOA_EXCLUDES(mutex);
  // The same with what the caller worked out before about the reference (its handle's).
  BridgeServerClient* getConnection(const ZOA_POR& reference, const CallPeer& peer) ZOA_EXCLUDES(mutex);
  // Gives a borrowed connection back (the reference is not used); null is ignored. One
  // whose call ran past its deadline is closed instead (its reply may still come).
  void releaseConnection(const ZOA_POR& reference, BridgeServerClient* client) ZOA_EXCLUDES(mutex);
  // Closes the idle connections to the kernel of the reference's "kid" attribute.
  void closeConnections(const ZOA_POR& reference);
  // Closes the idle connections whose pool's kernel id is kernelId; connections to it
  // being set up meanwhile are closed when their borrower gives them back.
  void closeConnectionsToRemoteKernel(int32_t kernelId) ZOA_EXCLUDES(mutex);
  // Every later getConnection fails; there is no way back.
  void disable();

  // "TbCnxnPoolSize": empty gives 32; else the leading decimal integer (0 without
  // one), raised to 32 and capped at 256.
  static int32_t parsePoolSize(const std::string& text);
  int32_t poolSize() const { return m_poolSize; }

  // "TbCnxnConnectTimeoutMs" read by the settings' one parser (BridgeSettings::parse):
  // empty gives 0 (no time-out); a text that is not a whole number, 0 and negative values
  // give 0, values above 600000 give that. For every text but the empty one and a plain
  // value in range, *note says what was made of it.
  static int32_t parseConnectTimeout(const std::string& text, std::string* note);
  int32_t connectTimeoutMs() const { return m_bounds.connectTimeoutMs; }
  int32_t callTimeoutMs() const { return m_bounds.callTimeoutMs; }

  // The connection map dump of `connections` (full-form lines with trace bit 31).
  static std::string connectionMapDump(const ConnectionMap& connections, bool fullForm);

  // Observers for tests, each taken under the mutex.
  int32_t openConnections() ZOA_EXCLUDES(mutex);
  int32_t busyConnections() ZOA_EXCLUDES(mutex);
  bool holds(const BridgeServerClient* client) ZOA_EXCLUDES(mutex);
  int32_t idleConnections(const ZOA_POR& reference) ZOA_EXCLUDES(mutex);
  // The pools that exist: those with an open connection or a setup under way.
  int32_t poolCount() ZOA_EXCLUDES(mutex);
  // The open and idle connections per pool (in pool-key order), read under the mutex.
  std::vector<FiguresLine::PeerConnections> peerConnections() ZOA_EXCLUDES(mutex);
  // lastUsed of the client's connection; 0 when it is not open.
  int32_t lastUsedOf(const BridgeServerClient* client) ZOA_EXCLUDES(mutex);
  // The connections opened so far (entered in the connection map).
  int64_t connectionsOpened() ZOA_EXCLUDES(mutex);
  // Test seam: the soft limit from now on (the process reads it only once).
  void setPoolSizeForTesting(int32_t poolSize);
  // Test seam: how long a connection must have been idle before trimming closes it, from
  // now on (kTrimIdleAfterUs unless set; 0: every idle connection may be closed).
  void setTrimIdleAfterForTesting(int64_t idleUs) ZOA_EXCLUDES(mutex);

 private:
  // The pool of key, the reference's pool key, made from the reference when it is new.
  ConnectionPool* getConnectionPool(const ZOA_POR& reference, const std::string& key)
      ZOA_REQUIRES(mutex);
  // Names the connection after the reference, writes the borrow's diagnostics and starts
  // the call's deadline.
  BridgeServerClient* handOut(PooledConnection& connection, const CallPeer& peer) ZOA_REQUIRES(mutex);
  // The connection of `pool` that this thread gave back last, if it is still open (idle or
  // not); nullptr otherwise.
  PooledConnection* returnedByThisThread(const ConnectionPool* pool) ZOA_REQUIRES(mutex);
  // Closes up to kTrimSlack connections that have been idle for the trim time at `nowUs`,
  // the longest idle first.
  void trimIdle(int64_t nowUs) ZOA_REQUIRES(mutex);
  // Takes the connection out of the map and its pool, to be destroyed by the caller
  // outside the lock (closing a TLS connection writes to the peer).
  std::unique_ptr<PooledConnection> takeOut(ConnectionMap::iterator entry) ZOA_REQUIRES(mutex);
  // A setup to the kernel begins; the number of closes of its connections so far.
  uint64_t beginSetup(int32_t kernelId) ZOA_REQUIRES(mutex);
  // A setup to the kernel has ended; the number of closes of its connections so far.
  uint64_t endSetup(int32_t kernelId) ZOA_REQUIRES(mutex);
  void closeConnection(ConnectionMap::iterator entry) ZOA_REQUIRES(mutex);
  // Gives up one hold on the pool (a connection closed, a setup that made none) and
  // removes the pool when it was the last.
  void releasePoolHold(ConnectionPool* pool) ZOA_REQUIRES(mutex);
  void traceConnectionMap() ZOA_REQUIRES(mutex);

  ZOA::Threading::RecursiveMutex_20_0 mutex;
  std::atomic<bool> disabled{false};
  std::map<std::string, std::unique_ptr<ConnectionPool>> pools ZOA_GUARDED_BY(mutex);
  ConnectionMap connections ZOA_GUARDED_BY(mutex);
  // The setups under way, by the kernel id of their pool, with the closes of that
  // kernel's connections since the first of them began (entries live while setups do).
  struct SetupsUnderWay {
    int32_t count = 0;
    uint64_t closes = 0;
  };
  std::map<int32_t, SetupsUnderWay> m_setups ZOA_GUARDED_BY(mutex);
  std::atomic<int32_t> m_poolSize;  // fixed at construction but for the test seam
  int64_t m_trimIdleAfterUs ZOA_GUARDED_BY(mutex) = kTrimIdleAfterUs;
  // No connection open now can be trimmed before this microTime: releases above the limit
  // under a steady load then skip the walk over every connection.
  int64_t m_noTrimBeforeUs ZOA_GUARDED_BY(mutex) = 0;
  int64_t m_opened ZOA_GUARDED_BY(mutex) = 0;
  // What was made of a bad connect time-out text given to a test's instance, written at
  // its first borrow. Declared before m_bounds, whose initialiser writes it.
  std::string m_connectTimeoutNote ZOA_GUARDED_BY(mutex);
  // 0 in a field: connects wait as long as the kernel lets them, calls until they
  // complete, idle connections are not probed.
  const T_Client::Bounds m_bounds;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
