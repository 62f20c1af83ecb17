/*
 * Reduces a text to its kind, finds or creates that kind's limiter under the table's lock, and
 * asks it for admission once that lock is released.
 */
#include "Frame/ThrottledLineKinds.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

std::string ThrottledLineKinds::kindOf(const std::string& text) {
  std::string kind;
  bool inDigits = false;
  for (const char c : text) {
    if (kind.size() >= kKindLength) break;
    const bool digit = c >= '0' && c <= '9';
    // "port 8080 of 12" becomes "port # of #".
    if (!digit) {
      kind += c;
    } else if (!inDigits) {
      kind += '#';
    }
    inDigits = digit;
  }
  return kind;
}

ThrottledLine& ThrottledLineKinds::lineFor(const std::string& kind) {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  const auto found = m_kinds.find(kind);
  if (found != m_kinds.end()) return *found->second;
  // Checked after the lookup, so known kinds keep their own limit in a full table, and before
  // operator[], which would insert an entry.
  if (m_kinds.size() >= kMaxKinds) return m_others;
  std::unique_ptr<ThrottledLine>& line = m_kinds[kind];
  line = std::make_unique<ThrottledLine>(m_intervalUs);
  return *line;
}

bool ThrottledLineKinds::admit(const std::string& text, int64_t nowUs, uint64_t* skipped) {
  return lineFor(kindOf(text)).admit(nowUs, skipped);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
