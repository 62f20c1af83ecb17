#include "Frame/BridgeConfigLink.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

void BridgeConfigLink::attach(Bridges::BridgeConfig* config) {
  Threading::MutexLock_20_0 lock(m_lock);
  m_config = config;
}

void BridgeConfigLink::detach() {
  Threading::MutexLock_20_0 lock(m_lock);
  if (m_config == nullptr) return;
  m_ownCount = m_config->objectCount.load();
  m_config = nullptr;
}

bool BridgeConfigLink::attachedTo(const Bridges::BridgeConfig* config) const {
  Threading::MutexLock_20_0 lock(m_lock);
  return m_config == config;
}

void BridgeConfigLink::countObjects(int32_t delta) {
  Threading::MutexLock_20_0 lock(m_lock);
  if (m_config != nullptr) {
    // Atomic all the same: the host may read its counter at any time.
    m_config->objectCount.fetch_add(delta);
  } else {
    m_ownCount += delta;
  }
}

int32_t BridgeConfigLink::objectCount() const {
  Threading::MutexLock_20_0 lock(m_lock);
  return m_config != nullptr ? m_config->objectCount.load() : m_ownCount;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
