/*
 * Fills an array of atomic pointers on demand, one per method, without a lock: build makes an
 * entry and publishes it by compare-exchange, and the destructor frees the published ones.
 */
#include "Client/ProxyMethods.h"


#include "Client/ZOABinProxy.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ProxyMethods::ProxyMethods(const ZOATypeCode_20_0& intf)
    : m_intf(intf),
      m_count(intf.getMethodCount()),
      // Value-initialised: every entry starts null.
      m_methods(new std::atomic<const ProxyMethod*>[m_count]()) {}

ProxyMethods::~ProxyMethods() {
  // Relaxed is enough because no other thread may use the object by now. Methods never asked for
  // are null, which delete ignores.
  for (uint32_t j = 0; j < m_count; ++j) delete m_methods[j].load(std::memory_order_relaxed);
}

const ProxyMethod& ProxyMethods::build(uint32_t index) const {
  auto made = std::make_unique<const ProxyMethod>(
      ProxyMethod{MethodSignature(m_intf, index), m_intf.getMethodName(index) == ZOABinProxy::kTestHookMethod});
  const ProxyMethod* expected = nullptr;
  // Release makes the finished entry visible to the acquire load in at(). On failure `expected`
  // receives the winner's pointer.
  if (m_methods[index].compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                               std::memory_order_acquire)) {
    return *made.release();
  }
  return *expected;  // another thread's entry won; ours goes
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
