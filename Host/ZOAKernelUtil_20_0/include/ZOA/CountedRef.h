#pragma once
// RAII handle for any host object with addReference()/releaseReference().
// A copy takes a reference, destruction releases it. Thread-safe as far as the
// object's own counting is (all host objects count atomically).
#include <utility>

namespace ZOA {

template <class T>
class CountedRef {
 public:
  CountedRef() = default;
  CountedRef(std::nullptr_t) {}
  // Takes a new reference on p (the caller keeps its own).
  static CountedRef retain(T* p) {
    CountedRef r;
    r.m_p = p;
    if (p) p->addReference();
    return r;
  }
  // Takes over a reference that the caller already owns.
  static CountedRef adopt(T* p) {
    CountedRef r;
    r.m_p = p;
    return r;
  }
  CountedRef(const CountedRef& o) : m_p(o.m_p) {
    if (m_p) m_p->addReference();
  }
  CountedRef(CountedRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  template <class U>
  CountedRef(const CountedRef<U>& o) : m_p(o.get()) {
    if (m_p) m_p->addReference();
  }
  CountedRef& operator=(CountedRef o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~CountedRef() { reset(); }

  void reset() {
    T* p = m_p;
    m_p = nullptr;
    if (p) p->releaseReference();
  }
  // Hands the reference to the caller (for storing it in a ZOABinary value).
  T* detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace ZOA
