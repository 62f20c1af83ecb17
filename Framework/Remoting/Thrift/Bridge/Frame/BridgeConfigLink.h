#pragma once
// The bridge record's way to the host's configuration, through which proxies and stubs
// keep the host's live-object counter (objectCount, "GOC" in their trace lines).
//
// The host owns its configuration for the bridge's lifetime, which ends with cleanup;
// the proxies that the host still holds, and the stubs, may outlive it, and each of them
// counts itself out when it goes. So cleanup detaches the link: from then on the bridge
// never touches the host's configuration again, and the count goes on inside the link,
// where the trace lines still read it. The host's counter keeps its value at cleanup.
//
// Thread-safe: m_lock guards both members. It is a leaf, held for one read or change of
// the count and never while anything else is locked or awaited.
#include <cstdint>

#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class BridgeConfigLink {
 public:
  BridgeConfigLink() = default;
  BridgeConfigLink(const BridgeConfigLink&) = delete;
  BridgeConfigLink& operator=(const BridgeConfigLink&) = delete;

  // Links the host's configuration (null links none); the count is the host's from now on.
  void attach(Bridges::BridgeConfig* config) ZOA_EXCLUDES(m_lock);
  // Unlinks it for good: the count moves into the link. Once this returns, the host may
  // free its configuration.
  void detach() ZOA_EXCLUDES(m_lock);
  // Whether the link leads to that configuration.
  bool attachedTo(const Bridges::BridgeConfig* config) const ZOA_EXCLUDES(m_lock);

  // One proxy or stub more (+1) or less (-1).
  void countObjects(int32_t delta) ZOA_EXCLUDES(m_lock);
  // objectCount as the trace lines show it.
  int32_t objectCount() const ZOA_EXCLUDES(m_lock);

 private:
  mutable Threading::Mutex_20_0 m_lock;
  Bridges::BridgeConfig* m_config ZOA_GUARDED_BY(m_lock) = nullptr;  // the host's, not owned
  int32_t m_ownCount ZOA_GUARDED_BY(m_lock) = 0;  // the count while no configuration is linked
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
