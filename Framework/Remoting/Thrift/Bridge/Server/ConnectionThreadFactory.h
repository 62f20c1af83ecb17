#pragma once
// The thread factory of the bridge servers: one joinable thread per accepted
// connection. A thread that cannot be started (the process's or the container's thread
// limit, or no memory for its stack) makes start throw std::system_error and leaves the
// thread object safe to join and to destroy, which Thrift's own thread does not: its
// destructor reads the system thread it never made. The server loop then closes that
// connection and accepts again (ResilientThreadedServer).
// Thread-safe: newThread may be called from any thread; the testing seam is one atomic
// count shared by every factory of the process.
#include <cstdint>
#include <memory>

#include <thrift/concurrency/ThreadFactory.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ConnectionThreadFactory : public apache::thrift::concurrency::ThreadFactory {
 public:
  ConnectionThreadFactory();

  std::shared_ptr<apache::thrift::concurrency::Thread> newThread(
      std::shared_ptr<apache::thrift::concurrency::Runnable> runnable) const override;

  // A stop that no longer waits for the connection: its thread, made by this factory, runs
  // on detached and holds itself until it ends (nobody joins it).
  static void leaveRunning(const std::shared_ptr<apache::thrift::concurrency::Thread>& thread);

  // The next `count` starts of a connection thread, in any server of the process, fail
  // as they do at the thread limit (std::system_error, "Resource temporarily
  // unavailable"); 0 ends what is left of an earlier count.
  static void failNextStartsForTesting(uint32_t count);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
