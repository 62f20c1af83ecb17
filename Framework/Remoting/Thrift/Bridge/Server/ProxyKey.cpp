#include "Server/ProxyKey.h"

#include <algorithm>
#include <cstdio>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

constexpr int kPortDigits = 5;

}  // namespace

ProxyKey::ProxyKey(std::string_view reference, int32_t port) : m_reference(reference) {
  if (port < 0) {
    // Only a peer's text can name a negative port; the common case stays off printf.
    m_suffixLength = static_cast<size_t>(std::snprintf(m_suffix, sizeof m_suffix, "-%05d", port));
    return;
  }
  char digits[10];
  int count = 0;
  for (uint32_t rest = static_cast<uint32_t>(port); rest != 0 || count == 0; rest /= 10) {
    digits[count++] = static_cast<char>('0' + rest % 10);
  }
  size_t at = 0;
  m_suffix[at++] = '-';
  for (int pad = count; pad < kPortDigits; ++pad) m_suffix[at++] = '0';
  while (count > 0) m_suffix[at++] = digits[--count];
  m_suffixLength = at;
}

std::string ProxyKey::text() const {
  std::string key;
  key.reserve(m_reference.size() + m_suffixLength);
  key.append(m_reference).append(m_suffix, m_suffixLength);
  return key;
}

int ProxyKey::compareWith(std::string_view stored) const {
  // Lexicographic order of `stored` against reference + suffix, piece by piece.
  const size_t head = std::min(stored.size(), m_reference.size());
  if (const int order = stored.substr(0, head).compare(m_reference.substr(0, head))) return order;
  if (stored.size() < m_reference.size()) return -1;
  return stored.substr(m_reference.size()).compare(std::string_view(m_suffix, m_suffixLength));
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
