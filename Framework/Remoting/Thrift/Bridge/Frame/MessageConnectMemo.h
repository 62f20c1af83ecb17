#pragma once
// What the connection pool remembers about failed connects while one received message
// is handled (its values read, the call made, its values destroyed): a peer's message
// may carry thousands of references to one endpoint that refuses, and each of them
// would otherwise cost a connect at its addReference and another at its
// releaseReference, with the failure lines of every attempt. While the memo is open,
// an endpoint (a pool key) whose connect failed is not tried again: later borrows for
// it fail at once with the same record. The first failure lines about an endpoint are
// written whole; the later ones are counted and reported in one line when the message
// ends. Nothing outlives the message: a peer that comes back is reached by the next
// one, and a borrow on a thread without a memo (a host thread) tries every time.
// The server side opens one memo per received message, on the connection thread that
// handles it. Not thread-safe, and needs not be: a memo belongs to the thread that
// opened it, and only that thread's borrows consult it.
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "BridgeServer_types.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class MessageConnectMemo {
 public:
  // Opens the calling thread's memo (a memo opened while another one is open on the
  // thread stands in for it until it closes).
  MessageConnectMemo();
  // Writes, for each endpoint with failure lines left out, one always-written line
  // with their count; then the thread's earlier memo, if any, is open again.
  ~MessageConnectMemo();
  MessageConnectMemo(const MessageConnectMemo&) = delete;
  MessageConnectMemo& operator=(const MessageConnectMemo&) = delete;

  // The calling thread's open memo; null when none is open.
  static MessageConnectMemo* current();

  // The failure remembered for `key` of the pool `pool`, null when there is none.
  const ThrException* failure(const void* pool, const std::string& key) const;
  // Remembers the failure of a connect for `key` of `pool`.
  void remember(const void* pool, const std::string& key, const ThrException& failure);

  // Whether a failure line about a borrow for `key` of `pool` is written: always on a
  // thread without a memo; within a message the first time for each key, while the
  // later ones are counted instead.
  static bool admitLine(const void* pool, const std::string& key);

 private:
  struct Endpoint {
    bool failed = false;
    ThrException failure;
    bool lineWritten = false;
    uint64_t linesLeftOut = 0;
  };
  using Key = std::pair<const void*, std::string>;

  std::map<Key, Endpoint> m_endpoints;
  MessageConnectMemo* const m_previous;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
