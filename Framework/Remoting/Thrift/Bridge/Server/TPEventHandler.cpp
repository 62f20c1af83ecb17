#include "Server/TPEventHandler.h"

#include <cstring>
#include <utility>

#include "ZOA/Kernel.h"
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

TPEventHandler::TPEventHandler(CountedRef<ZOAIGeneralRemotingRemoteInterface> remotingRemote) {
  // A process without a kernel id takes no part in remoting; it holds nothing.
  if (getZOAKernelID_20() != 0) m_remotingRemote = std::move(remotingRemote);
}

TPEventHandler::~TPEventHandler() = default;

bool TPEventHandler::holdsRemoting() const {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  return static_cast<bool>(m_remotingRemote);
}

void TPEventHandler::postWrite(void*, const char* functionName, uint32_t) {
  if (functionName == nullptr || std::strcmp(functionName, "BridgeServer.releaseReference") != 0) {
    return;
  }
  // The host is called without the lock held: several connection threads may report
  // releases at once, and the host must not be able to call back into a held lock.
  CountedRef<ZOAIGeneralRemotingRemoteInterface> remoting;
  {
    ZOA::Threading::MutexLock_20_0 lock(m_mutex);
    remoting = m_remotingRemote;
  }
  if (!remoting) return;
  ZOAResult_20_0 result = remoting->remotingStatus(0);
  const bool done = result.errorCode == 0;
  ZOAResult_20_0::releaseDataReference(result);
  if (!done) return;
  CountedRef<ZOAIGeneralRemotingRemoteInterface> dropped;
  {
    ZOA::Threading::MutexLock_20_0 lock(m_mutex);
    // Another thread may have dropped it already; release our reference only once.
    if (m_remotingRemote.get() == remoting.get()) std::swap(dropped, m_remotingRemote);
  }
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
