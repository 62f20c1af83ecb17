#pragma once
// The methods of one proxy's interface as its calls walk them: each method's signature
// (its parameters' types and directions, its return type) and whether it is the bridge's
// test hook, asked of the interface type code at the first call of that method and kept
// for the proxy's life, so that a call does not look its method up again.
// Borrows the interface type code, which must outlive it (the proxy holds it) and does not
// change while it lives.
// Thread-safe: any number of threads may ask for the same method at once; racing first
// calls build one entry each, one of them is kept and the others are freed.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Marshal/MethodSignature.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct ProxyMethod {
  MethodSignature signature;
  bool testHook;  // the method's name is ZOABinProxy::kTestHookMethod
};

class ProxyMethods {
 public:
  // Asks the interface only for its method count; raises when memory runs out.
  explicit ProxyMethods(const ZOATypeCode_20_0& intf);
  ~ProxyMethods();
  ProxyMethods(const ProxyMethods&) = delete;
  ProxyMethods& operator=(const ProxyMethods&) = delete;

  uint32_t count() const { return m_count; }
  // Method `index` (below count()); raises when memory runs out at its first call.
  const ProxyMethod& at(uint32_t index) const {
    const ProxyMethod* method = m_methods[index].load(std::memory_order_acquire);
    return method != nullptr ? *method : build(index);
  }

 private:
  const ProxyMethod& build(uint32_t index) const;

  const ZOATypeCode_20_0& m_intf;
  const uint32_t m_count;
  const std::unique_ptr<std::atomic<const ProxyMethod*>[]> m_methods;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
