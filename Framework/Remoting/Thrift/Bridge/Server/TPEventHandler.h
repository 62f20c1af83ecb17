#pragma once
// The processor event handler shared by every bridge server of the process. After
// each "BridgeServer.releaseReference" reply it asks the host's remoting-remote
// interface for its status (argument 0) and drops the interface once the host
// answers 0. Thread-safe: the interface reference is swapped under a mutex.
#include <memory>
#include <thrift/TProcessor.h>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class TPEventHandler : public apache::thrift::TProcessorEventHandler {
 public:
  // Keeps the reference only when the host reports a non-zero kernel id.
  explicit TPEventHandler(CountedRef<ZOAIGeneralRemotingRemoteInterface> remotingRemote);
  ~TPEventHandler() override;

  void postWrite(void* ctx, const char* functionName, uint32_t bytes) override;
  bool holdsRemoting() const;

 private:
  mutable ZOA::Threading::Mutex_20_0 m_mutex;
  CountedRef<ZOAIGeneralRemotingRemoteInterface> m_remotingRemote ZOA_GUARDED_BY(m_mutex);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
