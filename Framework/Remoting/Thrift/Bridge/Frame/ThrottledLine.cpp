#include "Frame/ThrottledLine.h"

#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

bool ThrottledLine::admit(int64_t nowUs, uint64_t* skipped) {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  // The monotonic clock never runs back, but a test may pass any value: a clock
  // behind the last line written counts as within the interval.
  if (m_wroteAny && nowUs - m_lastWrittenUs < m_intervalUs) {
    ++m_skipped;
    return false;
  }
  m_wroteAny = true;
  m_lastWrittenUs = nowUs;
  *skipped = m_skipped;
  m_skipped = 0;
  return true;
}

std::string ThrottledLine::skippedSuffix(uint64_t skipped) {
  if (skipped == 0) return "";
  return " (" + std::to_string(skipped) + (skipped == 1 ? " similar line" : " similar lines") +
         " left out)";
}

void ThrottledLine::resetForTesting() {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  m_wroteAny = false;
  m_skipped = 0;
}

bool ThrottledLine::write(const std::string& text) {
  uint64_t skipped = 0;
  if (!admit(microTime(), &skipped)) return false;
  traceLine(text + skippedSuffix(skipped));
  return true;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
