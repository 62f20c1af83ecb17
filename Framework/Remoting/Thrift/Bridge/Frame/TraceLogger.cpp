/*
 * Hands out the host's logger and searches for it until the host supplies one. get returns the
 * published pointer when there is one and otherwise enters lookUp, which asks the kernel access
 * interface under the mutex.
 */
#include "Frame/TraceLogger.h"

#include <new>

#include "ZOA/Kernel.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

TraceLogger& TraceLogger::instance() {
  // Never destroyed: server threads may still trace while the process exits.
  alignas(TraceLogger) static unsigned char storage[sizeof(TraceLogger)];
  static TraceLogger* logger = ::new (storage) TraceLogger();
  return *logger;
}

ZOAILoggerInterface* TraceLogger::get() {
  TraceLogger& self = instance();
  ZOAILoggerInterface* logger = self.m_published.load(std::memory_order_acquire);
  return logger ? logger : self.lookUp();
}

ZOAILoggerInterface* TraceLogger::lookUp() {
  Threading::RecursiveLock_20_0 lock(m_mutex);
  if (!m_logger) {
    CountedRef<ZOAIKernelAccessInterface> access = getKernelAccessInterface_20_0();
    if (access) {
      ZOAResult_20_0 result = access->lookupService(m_logger);
      // Released whatever the outcome; success is judged by m_logger alone.
      ZOAResult_20_0::releaseDataReference(result);
    }
    // Published after m_logger is set, so a thread that loads the pointer also sees the finished
    // lookup.
    if (m_logger) m_published.store(m_logger.get(), std::memory_order_release);
  }
  return m_logger.get();
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
