#include "Server/ConnectionThreadFactory.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::concurrency::Runnable;
using apache::thrift::concurrency::Thread;

namespace {

std::atomic<uint32_t> g_failuresForTesting{0};

bool takeFailureForTesting() {
  uint32_t left = g_failuresForTesting.load();
  while (left > 0) {
    if (g_failuresForTesting.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

// One connection's thread. The Thrift base class is told "detached" so that it never
// touches a system thread of its own (it has none); this class owns the one it starts,
// and joins it like a joinable Thrift thread. Unlike the base's start, this start does
// not wait for the new thread to run: the thread holds this object (and so the
// connection) itself from the first instruction on.
class ConnectionThread : public Thread {
 public:
  explicit ConnectionThread(std::shared_ptr<Runnable> runnable) : Thread(true, std::move(runnable)) {}

  ~ConnectionThread() override {
    if (!m_thread.joinable()) return;
    // The last holder is normally the server's bookkeeping, on another thread; should
    // it ever be the thread itself, it cannot join itself.
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();
    } else {
      m_thread.join();
    }
  }

  void start() override {
    if (getState() != uninitialized) return;
    if (takeFailureForTesting()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    setState(starting);
    try {
      m_thread = std::thread(getThreadFunc(), shared_from_this());
    } catch (...) {
      setState(uninitialized);
      throw;
    }
  }

  void join() override {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
  }

  // Called under the server's client monitor, which the thread takes too before it lets go
  // of itself, so its destructor finds the thread already detached.
  void detach() {
    if (m_thread.joinable()) m_thread.detach();
  }

 private:
  // Written by start on the server loop's thread before the thread runs; joined by the
  // server's bookkeeping under its client monitor, or by the destructor.
  std::thread m_thread;
};

}  // namespace

ConnectionThreadFactory::ConnectionThreadFactory() : ThreadFactory(false) {}

std::shared_ptr<Thread> ConnectionThreadFactory::newThread(std::shared_ptr<Runnable> runnable) const {
  auto thread = std::make_shared<ConnectionThread>(runnable);
  runnable->thread(thread);
  return thread;
}

void ConnectionThreadFactory::leaveRunning(const std::shared_ptr<Thread>& thread) {
  if (auto* connection = dynamic_cast<ConnectionThread*>(thread.get())) connection->detach();
}

void ConnectionThreadFactory::failNextStartsForTesting(uint32_t count) {
  g_failuresForTesting.store(count);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
