#pragma once
// The process-wide holder of the host's message-table manager. Thread-safe: the
// reference is swapped under a lock and every user works on a counted copy taken
// under the same lock, so a release never frees the interface under a running call.

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class MessageTableManagerHolder {
 public:
  static MessageTableManagerHolder& instance();

  // A counted copy; empty when the holder is empty.
  CountedRef<ZOAIMsgTableManagerInterface> get() const;
  bool empty() const;
  void set(CountedRef<ZOAIMsgTableManagerInterface> manager);
  // Drops the holder's reference and empties it.
  void release();

 private:
  MessageTableManagerHolder() = default;
  mutable ZOA::Threading::Mutex_20_0 m_mutex;
  CountedRef<ZOAIMsgTableManagerInterface> m_manager ZOA_GUARDED_BY(m_mutex);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
