#pragma once
// Base for service implementations: atomic counting (the object deletes itself at 0)
// and the interface cast over the interfaces it derives from.
//
//   class MyLogger : public ZOA::ServiceObject<ZOA::ZOAILoggerInterface> { ... };
//   auto ref = ZOA::makeService<MyLogger>(args...);
#include <atomic>
#include <type_traits>

#include "ZOA/CountedRef.h"
#include "ZOA/ZOAIService.h"

namespace ZOA {

template <class... Interfaces>
class ServiceObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "a service implements at least one interface");

 public:
  void addReference() override { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void releaseReference() override {
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t queryInterface(const ZOAUUID& id, void** out) override {
    void* found = nullptr;
    if (id == ZOAIService::interfaceUUID()) {
      found = static_cast<ZOAIService*>(static_cast<first_t*>(this));
    } else {
      ((found = found ? found : (id == Interfaces::interfaceUUID() ? static_cast<Interfaces*>(this) : nullptr)), ...);
    }
    if (!found) return 1;
    addReference();
    *out = found;
    return 0;
  }
  // The ZOAIService face of this object (for registering it with the kernel).
  ZOAIService* asService() { return static_cast<ZOAIService*>(static_cast<first_t*>(this)); }

 protected:
  ServiceObject() = default;
  ~ServiceObject() override = default;

 private:
  template <class T, class...>
  struct First { using type = T; };
  using first_t = typename First<Interfaces...>::type;
  std::atomic<int32_t> m_refs{0};
};

template <class T, class... Args>
CountedRef<T> makeService(Args&&... args) {
  return CountedRef<T>::retain(new T(std::forward<Args>(args)...));
}

}  // namespace ZOA
