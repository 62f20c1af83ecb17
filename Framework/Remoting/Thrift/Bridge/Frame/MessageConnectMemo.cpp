/*
 * Keeps a per-thread stack of memos, linked through m_previous with t_open at its top. Borrows
 * find the open memo through current(), ask failure() before connecting and call remember() after
 * a failed connect, while admitLine() decides which failure lines are written. Because the links
 * are plain pointers, nested memos must close in reverse order of opening.
 */
#include "Frame/MessageConnectMemo.h"

#include "Frame/ThrottledLine.h"
#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

thread_local MessageConnectMemo* t_open = nullptr;

}  // namespace

MessageConnectMemo::MessageConnectMemo() : m_previous(t_open) { t_open = this; }

MessageConnectMemo::~MessageConnectMemo() {
  t_open = m_previous;
  try {
    for (const auto& entry : m_endpoints) {
      if (entry.second.linesLeftOut == 0) continue;
      traceLine("*** ThriftClientUtil: could not connect to [" + boundedPeerText(entry.first.second) +
                "], not tried again while the received message was handled" +
                ThrottledLine::skippedSuffix(entry.second.linesLeftOut));
    }
  } catch (...) {
    // A summary that cannot be written is lost, not the connection thread.
  }
}

MessageConnectMemo* MessageConnectMemo::current() { return t_open; }

const ThrException* MessageConnectMemo::failure(const void* pool, const std::string& key) const {
  const auto found = m_endpoints.find(Key(pool, key));
  // An entry may exist only because admitLine() created it, so finding the key does not prove a
  // failed connect; the flag does.
  return found != m_endpoints.end() && found->second.failed ? &found->second.failure : nullptr;
}

void MessageConnectMemo::remember(const void* pool, const std::string& key, const ThrException& failure) {
  Endpoint& endpoint = m_endpoints[Key(pool, key)];
  endpoint.failed = true;
  endpoint.failure = failure;
}

bool MessageConnectMemo::admitLine(const void* pool, const std::string& key) {
  MessageConnectMemo* memo = t_open;
  if (memo == nullptr) return true;
  Endpoint& endpoint = memo->m_endpoints[Key(pool, key)];
  if (!endpoint.lineWritten) {
    endpoint.lineWritten = true;
    return true;
  }
  // With three lines for one key, the first is admitted and the count ends at 2, which the
  // destructor reports.
  ++endpoint.linesLeftOut;
  return false;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
