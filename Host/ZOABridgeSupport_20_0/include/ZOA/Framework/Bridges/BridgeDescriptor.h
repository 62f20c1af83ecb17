#pragma once
// Records the host hands a bridge plug-in, and the entry points the bridge publishes.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Mutex_20_0.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOAUUID.h"

namespace ZOA {
namespace Framework {
namespace Bridges {

struct BridgeDescriptor;

// The host's configuration of one bridge; the host owns it for the bridge's lifetime.
struct BridgeConfig {
  uint32_t kernelId = 0;
  std::atomic<int32_t> objectCount{0};  // live bridge proxies and stubs in this process
  bool proxyOptimization = false;
  CountedRef<ZOAIGeneralRemotingRemoteInterface> remotingRemote;  // always present
};

struct BridgeEvent {
  int32_t code = 0;      // 0 disable, 1 stop servers, 2 disable and drop tables, 3 kernel gone
  int32_t kernelId = 0;  // code 3 only
};

using GetLangProxyFn = ZOAReferenceHolder* (*)(BridgeDescriptor* descriptor, uint64_t uuidFirst,
                                               uint64_t uuidSecond, int32_t version,
                                               ZOABinaryObject* object);
using GetZOABinProxyFn = ZOABinaryObject* (*)(BridgeDescriptor* descriptor, uint64_t uuidFirst,
                                              uint64_t uuidSecond, int32_t version,
                                              ZOAReferenceHolder* reference);
using CleanupFn = void (*)(BridgeDescriptor* descriptor);
using KernelEventFn = int32_t (*)(void* unused, BridgeEvent* event);

// One factory call's outcome as the descriptor holds it.
struct BridgeError {
  int32_t code = 0;
  std::string text;
};

// Owned by the host; the bridge reads `config` and writes the fields marked out.
// Thread-safety: the factories run on several host threads at once and all report
// through the one errorCode / errorText pair, so that pair is written and read as a
// whole under errorLock (setError, error()); the other fields are written before the
// entry points are published and only read afterwards.
struct BridgeDescriptor {
  int32_t descriptorVersion = 1;  // host field
  const char* bridgeName = nullptr;  // host field
  BridgeConfig* config = nullptr;    // in
  void* bridgeData = nullptr;        // out: the bridge's own data record
  void* hostSlot1 = nullptr;
  void* hostSlot2 = nullptr;
  void* hostSlot3 = nullptr;
  GetLangProxyFn getLangProxy = nullptr;      // out
  GetZOABinProxyFn getZOABinProxy = nullptr;  // out
  CleanupFn cleanup = nullptr;                // out
  void* hostSlot4 = nullptr;
  KernelEventFn kernelEvent = nullptr;  // out
  int32_t errorCode ZOA_GUARDED_BY(errorLock) = 0;  // out
  std::string errorText ZOA_GUARDED_BY(errorLock);  // out

  // Writes the pair as one.
  void setError(int32_t code, std::string text) {
    ZOA::Threading::MutexLock_20_0 lock(errorLock);
    errorCode = code;
    errorText = std::move(text);
  }
  // The pair as the last writer left it: a caller reading right after its own call may
  // see a later call's outcome, but never a code of one call with the text of another.
  BridgeError error() const {
    ZOA::Threading::MutexLock_20_0 lock(errorLock);
    return BridgeError{errorCode, errorText};
  }

  // After the pair it guards, so that the fields before it keep the host's order.
  mutable ZOA::Threading::Mutex_20_0 errorLock;
};

// The one symbol a bridge plug-in exports.
using BridgeInitializeFn = int32_t (*)(BridgeDescriptor* descriptor);
constexpr const char* kBridgeInitializeSymbol = "ZOABridge_Bridge_initialize";

// Frees a reference holder returned by a bridge (its text and the holder itself).
void freeReferenceHolder(ZOAReferenceHolder* holder);
// A new holder with a copy of the text, both from the host allocator.
ZOAReferenceHolder* newReferenceHolder(const std::string& text);

}  // namespace Bridges
}  // namespace Framework
}  // namespace ZOA
