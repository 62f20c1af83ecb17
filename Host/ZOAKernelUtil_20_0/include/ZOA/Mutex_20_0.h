#pragma once
// The host's plain (not re-entrant) mutex and its scoped lock: std::mutex under names the
// lock annotations know, so the members it guards can say so and clang checks it.
#include <mutex>

#include "ZOA/ThreadAnnotations.h"

namespace ZOA {
namespace Threading {

class ZOA_CAPABILITY("mutex") Mutex_20_0 {
 public:
  void lock() ZOA_ACQUIRE() { m_mutex.lock(); }
  void unlock() ZOA_RELEASE() { m_mutex.unlock(); }
  bool try_lock() ZOA_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
  // For a std::condition_variable wait made while a MutexLock_20_0 holds this mutex.
  std::mutex& native() { return m_mutex; }

 private:
  std::mutex m_mutex;
};

// Holds the mutex for the lock object's lifetime.
class ZOA_SCOPED_CAPABILITY MutexLock_20_0 {
 public:
  explicit MutexLock_20_0(Mutex_20_0& m) ZOA_ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
  ~MutexLock_20_0() ZOA_RELEASE() { m_mutex.unlock(); }
  MutexLock_20_0(const MutexLock_20_0&) = delete;
  MutexLock_20_0& operator=(const MutexLock_20_0&) = delete;

 private:
  Mutex_20_0& m_mutex;
};

}  // namespace Threading
}  // namespace ZOA
