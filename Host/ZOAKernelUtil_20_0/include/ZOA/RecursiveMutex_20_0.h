#pragma once
// The host's re-entrant mutex and its scoped lock.
#include <mutex>

namespace ZOA {
namespace Threading {

class RecursiveMutex_20_0 {
 public:
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Holds the mutex for the lock object's lifetime.
class RecursiveLock_20_0 {
 public:
  explicit RecursiveLock_20_0(RecursiveMutex_20_0& m) : m_mutex(m) { m_mutex.lock(); }
  ~RecursiveLock_20_0() { m_mutex.unlock(); }
  RecursiveLock_20_0(const RecursiveLock_20_0&) = delete;
  RecursiveLock_20_0& operator=(const RecursiveLock_20_0&) = delete;

 private:
  RecursiveMutex_20_0& m_mutex;
};

}  // namespace Threading
}  // namespace ZOA
