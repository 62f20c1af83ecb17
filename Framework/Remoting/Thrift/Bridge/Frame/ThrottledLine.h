#pragma once
// An always-written line that a peer can make the process repeat without end (a
// connection it cannot be given, an endpoint that keeps refusing, an accept that keeps
// failing): the first occurrence is written whole, later ones at most once per
// interval, each followed by the count of those left out since the last one written.
// The log then grows with time, not with what a peer sends.
// Thread-safe: the state is guarded by its own mutex; the line is written outside it.
#include <cstdint>
#include <string>

#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ThrottledLine {
 public:
  static constexpr int64_t kDefaultIntervalUs = 1000000;

  explicit ThrottledLine(int64_t intervalUs = kDefaultIntervalUs) : m_intervalUs(intervalUs) {}
  ThrottledLine(const ThrottledLine&) = delete;
  ThrottledLine& operator=(const ThrottledLine&) = delete;

  // Whether a line due at nowUs (microTime()) is written; when it is, *skipped is the
  // number of lines left out since the last one written.
  bool admit(int64_t nowUs, uint64_t* skipped) ZOA_EXCLUDES(m_mutex);

  // Writes text through traceLine when admit lets it, with the suffix
  // " (N similar lines left out)" when N > 0. True when a line was written.
  bool write(const std::string& text) ZOA_EXCLUDES(m_mutex);

  // The suffix that write appends for skipped lines ("" for 0).
  static std::string skippedSuffix(uint64_t skipped);

  // Test seam: the next line is written whole, as the first one is.
  void resetForTesting() ZOA_EXCLUDES(m_mutex);

 private:
  const int64_t m_intervalUs;
  ZOA::Threading::Mutex_20_0 m_mutex;
  bool m_wroteAny ZOA_GUARDED_BY(m_mutex) = false;
  int64_t m_lastWrittenUs ZOA_GUARDED_BY(m_mutex) = 0;
  uint64_t m_skipped ZOA_GUARDED_BY(m_mutex) = 0;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
