#pragma once
// The host's bridge statistics: one slot of counters per bridge, found by key.
// Thread-safe (counters are atomic, the key table has its own mutex).
#include <cstdint>
#include <string>

namespace ZOA {
namespace Framework {
namespace Bridges {

class BridgeInfo {
 public:
  static BridgeInfo& getBridgeInfo();

  // The index of the bridge's slot, created on first use of the key ("ThriftRpc").
  int32_t getBridgeStatIndex(const std::string& key);
  void incrCallCount(int32_t index);   // one invocation through a proxy or stub
  void incrProxyCount(int32_t index);  // one proxy or stub created
  int64_t callCount(int32_t index) const;
  int64_t proxyCount(int32_t index) const;

 private:
  BridgeInfo();
  struct Impl;
  Impl* m_impl;  // lives as long as the process
};

class BridgeSupport {
 public:
  // The operating-system id of this process, as written into reference texts.
  static int64_t getProcessID();
};

}  // namespace Bridges
}  // namespace Framework
}  // namespace ZOA
