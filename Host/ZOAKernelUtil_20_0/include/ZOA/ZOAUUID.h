#pragma once
// A host 128-bit UUID, handled as two unsigned 64-bit halves compared first half first.
#include <cstdint>
#include <functional>

namespace ZOA {

struct ZOAUUID {
  uint64_t first = 0;
  uint64_t second = 0;

  constexpr bool isNull() const { return first == 0 && second == 0; }
  friend constexpr bool operator==(const ZOAUUID& a, const ZOAUUID& b) {
    return a.first == b.first && a.second == b.second;
  }
  friend constexpr bool operator!=(const ZOAUUID& a, const ZOAUUID& b) { return !(a == b); }
  friend constexpr bool operator<(const ZOAUUID& a, const ZOAUUID& b) {
    return a.first != b.first ? a.first < b.first : a.second < b.second;
  }
};

struct ZOAUUIDHash {
  size_t operator()(const ZOAUUID& u) const noexcept {
    return std::hash<uint64_t>()(u.first) ^ (std::hash<uint64_t>()(u.second) * 31);
  }
};

}  // namespace ZOA
