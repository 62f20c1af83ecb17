#pragma once
// The host's re-entrant mutex and its scoped lock.
#include <mutex>

#include "ZOA/ThreadAnnotations.h"

namespace ZOA {
namespace Threading {

class ZOA_CAPABILITY("mutex") RecursiveMutex_20_0 {
 public:
  void lock() ZOA_ACQUIRE() { m_mutex.lock(); }
  void unlock() ZOA_RELEASE() { m_mutex.unlock(); }
  bool try_lock() ZOA_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds the mutex for the lock object's lifetime.
class ZOA_SCOPED_CAPABILITY RecursiveLock_20_0 {
 public:
  explicit RecursiveLock_20_0(RecursiveMutex_20_0& m) ZOA_ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
  ~RecursiveLock_20_0() ZOA_RELEASE() { m_mutex.unlock(); }
  RecursiveLock_20_0(const RecursiveLock_20_0&) = delete;
  RecursiveLock_20_0& operator=(const RecursiveLock_20_0&) = delete;

 private:
  RecursiveMutex_20_0& m_mutex;
};

}  // namespace Threading
}  // namespace ZOA
