/*
 * Hands out numbered statistics slots by key and counts calls and proxies in them for the whole
 * process. A caller first obtains an index from getBridgeStatIndex, then passes it to the
 * increment and read methods, which reach the atomic counters without a lock. Registration runs
 * under keysMutex and publishes a new slot by raising `used`. A slot is not given back, so an
 * index stays valid once it has been returned.
 */
#include "ZOA/Framework/Bridges/BridgeInfo.h"

#include <array>
#include <atomic>
#include <new>
#include <unistd.h>

#include "ZOA/HostResultCodes.h"
#include "ZOA/Mutex_20_0.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {
namespace Framework {
namespace Bridges {

namespace {
// A process hosts a handful of bridges; a fixed table keeps the counters at stable
// addresses, so counting needs no lock.
constexpr int32_t kMaxSlots = 64;
}  // namespace

struct BridgeInfo::Impl {
  struct Slot {
    std::atomic<int64_t> calls{0};
    std::atomic<int64_t> proxies{0};
  };

  ZOA::Threading::Mutex_20_0 keysMutex;
  std::array<std::string, kMaxSlots> keys ZOA_GUARDED_BY(keysMutex);
  std::atomic<int32_t> used{0};             // slots handed out; written under keysMutex
  std::array<Slot, kMaxSlots> slots;

  Slot& slot(int32_t index, const char* operation) {
    // With three slots handed out, indexes 0 to 2 pass while -1 and 3 raise. The acquire load
    // pairs with the release store in getBridgeStatIndex.
    if (index < 0 || index >= used.load(std::memory_order_acquire)) {
      raiseSystemException(HostCodes::kInvalidArgument,
                           std::string("BridgeInfo::") + operation + ": no statistics slot " +
                               std::to_string(index));
    }
    return slots[static_cast<size_t>(index)];
  }
};

BridgeInfo::BridgeInfo() {
  // Never destroyed: bridge threads may count until the process ends.
  alignas(Impl) static unsigned char storage[sizeof(Impl)];
  m_impl = ::new (storage) Impl();
}

BridgeInfo& BridgeInfo::getBridgeInfo() {
  static BridgeInfo* info = [] {
    alignas(BridgeInfo) static unsigned char storage[sizeof(BridgeInfo)];
    return ::new (storage) BridgeInfo();
  }();
  return *info;
}

int32_t BridgeInfo::getBridgeStatIndex(const std::string& key) {
  ZOA::Threading::MutexLock_20_0 lock(m_impl->keysMutex);
  int32_t used = m_impl->used.load(std::memory_order_relaxed);
  for (int32_t i = 0; i < used; ++i) {
    // Callers that register an equal key get the same index and so add to the same counters.
    if (m_impl->keys[static_cast<size_t>(i)] == key) return i;
  }
  if (used == kMaxSlots) {
    raiseSystemException(HostCodes::kInvalidArgument,
                         "BridgeInfo::getBridgeStatIndex: all " + std::to_string(kMaxSlots) +
                             " statistics slots are taken, none left for '" + key + "'");
  }
  m_impl->keys[static_cast<size_t>(used)] = key;
  // The key is stored before the count rises, so a thread that sees the new count also sees a
  // finished slot.
  m_impl->used.store(used + 1, std::memory_order_release);
  return used;
}

void BridgeInfo::incrCallCount(int32_t index) {
  // Relaxed order is enough because a counter is a plain total that guards no other data.
  m_impl->slot(index, "incrCallCount").calls.fetch_add(1, std::memory_order_relaxed);
}

void BridgeInfo::incrProxyCount(int32_t index) {
  m_impl->slot(index, "incrProxyCount").proxies.fetch_add(1, std::memory_order_relaxed);
}

int64_t BridgeInfo::callCount(int32_t index) const {
  return m_impl->slot(index, "callCount").calls.load(std::memory_order_relaxed);
}

int64_t BridgeInfo::proxyCount(int32_t index) const {
  return m_impl->slot(index, "proxyCount").proxies.load(std::memory_order_relaxed);
}

int64_t BridgeSupport::getProcessID() { return static_cast<int64_t>(::getpid()); }

}  // namespace Bridges
}  // namespace Framework
}  // namespace ZOA
