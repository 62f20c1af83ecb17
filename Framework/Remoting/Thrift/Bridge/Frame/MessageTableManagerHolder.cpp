#include "Frame/MessageTableManagerHolder.h"

#include <new>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

MessageTableManagerHolder& MessageTableManagerHolder::instance() {
  // Never destroyed: a Result conversion on a server thread may still ask for a copy
  // while the process exits.
  alignas(MessageTableManagerHolder) static unsigned char storage[sizeof(MessageTableManagerHolder)];
  static MessageTableManagerHolder* holder = ::new (storage) MessageTableManagerHolder();
  return *holder;
}

CountedRef<ZOAIMsgTableManagerInterface> MessageTableManagerHolder::get() const {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  return m_manager;
}

bool MessageTableManagerHolder::empty() const {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  return !m_manager;
}

void MessageTableManagerHolder::set(CountedRef<ZOAIMsgTableManagerInterface> manager) {
  {
    ZOA::Threading::MutexLock_20_0 lock(m_mutex);
    std::swap(m_manager, manager);
  }
  // The previous reference (now in `manager`) is released here, outside the lock.
}

void MessageTableManagerHolder::release() { set(CountedRef<ZOAIMsgTableManagerInterface>()); }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
