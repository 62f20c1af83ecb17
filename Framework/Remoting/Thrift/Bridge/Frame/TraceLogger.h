#pragma once
// The process-wide reference to the host's logger service, through which trace lines
// go when the host offers one. Thread-safe: the lookup is serialised by m_mutex with a
// second check inside the lock; once found, the reference is kept for the life of the
// process and published through an atomic pointer, so later lines take no lock.
#include <atomic>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/RecursiveMutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class TraceLogger {
 public:
  // The logger, or null when the host has none yet; an empty reference is looked up
  // again on the next call. The pointer stays valid until the process ends.
  static ZOAILoggerInterface* get();

 private:
  TraceLogger() = default;
  static TraceLogger& instance();
  ZOAILoggerInterface* lookUp();

  Threading::RecursiveMutex_20_0 m_mutex;
  CountedRef<ZOAILoggerInterface> m_logger ZOA_GUARDED_BY(m_mutex);  // never cleared once set
  std::atomic<ZOAILoggerInterface*> m_published{nullptr};  // m_logger.get() once set
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
