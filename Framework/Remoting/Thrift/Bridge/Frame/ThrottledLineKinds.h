#pragma once
// Lines of many kinds, each kind limited as one ThrottledLine: the first line of a kind
// is written whole, later ones of that kind at most once per interval with the count of
// those left out. A line's kind is its text with every run of decimal digits taken as
// one (ports, counts and addresses vary between repeats of one message), so that a
// message that comes once is never held back by another. At most kMaxKinds kinds are
// told apart; all further kinds share one limit, so that the table stays small whatever
// the texts are.
// Thread-safe: the table is guarded by its own mutex; each kind's state by its line's.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Frame/ThrottledLine.h"
#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ThrottledLineKinds {
 public:
  static constexpr size_t kMaxKinds = 64;
  // Texts are told apart by this many characters of their kind at most.
  static constexpr size_t kKindLength = 160;

  explicit ThrottledLineKinds(int64_t intervalUs = ThrottledLine::kDefaultIntervalUs)
      : m_intervalUs(intervalUs), m_others(intervalUs) {}
  ThrottledLineKinds(const ThrottledLineKinds&) = delete;
  ThrottledLineKinds& operator=(const ThrottledLineKinds&) = delete;

  // Whether a line with this text, due at nowUs (microTime()), is written; when it is,
  // *skipped is the number of lines of its kind left out since the last one written.
  bool admit(const std::string& text, int64_t nowUs, uint64_t* skipped) ZOA_EXCLUDES(m_mutex);

  // The kind of a text: each run of decimal digits as one "#", cut to kKindLength.
  static std::string kindOf(const std::string& text);

 private:
  ThrottledLine& lineFor(const std::string& kind) ZOA_EXCLUDES(m_mutex);

  const int64_t m_intervalUs;
  ZOA::Threading::Mutex_20_0 m_mutex;
  // Entries are never removed, so a line found stays valid outside the lock.
  std::map<std::string, std::unique_ptr<ThrottledLine>> m_kinds ZOA_GUARDED_BY(m_mutex);
  ThrottledLine m_others;  // the kinds beyond kMaxKinds
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
