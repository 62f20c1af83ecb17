#pragma once
// The host's mutexes and their scoped lock: the standard ones under names the lock
// annotations know, so the members a mutex guards can say so and clang checks it.
// Mutex_20_0 is plain; RecursiveMutex_20_0.h adds the re-entrant one.
#include <mutex>

#include "ZOA/ThreadAnnotations.h"

namespace ZOA {
namespace Threading {

template <class Native>
class ZOA_CAPABILITY("mutex") BasicMutex_20_0 {
 public:
  void lock() ZOA_ACQUIRE() { m_mutex.lock(); }
  void unlock() ZOA_RELEASE() { m_mutex.unlock(); }
  bool try_lock() ZOA_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
  // For a condition variable wait made while a lock object holds this mutex.
  Native& native() { return m_mutex; }

 private:
  Native m_mutex;
};

// Holds the mutex for the lock object's lifetime.
template <class Mutex>
class ZOA_SCOPED_CAPABILITY BasicLock_20_0 {
 public:
  explicit BasicLock_20_0(Mutex& m) ZOA_ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
  ~BasicLock_20_0() ZOA_RELEASE() { m_mutex.unlock(); }
  BasicLock_20_0(const BasicLock_20_0&) = delete;
  BasicLock_20_0& operator=(const BasicLock_20_0&) = delete;

 private:
  Mutex& m_mutex;
};

using Mutex_20_0 = BasicMutex_20_0<std::mutex>;
using MutexLock_20_0 = BasicLock_20_0<Mutex_20_0>;

}  // namespace Threading
}  // namespace ZOA
