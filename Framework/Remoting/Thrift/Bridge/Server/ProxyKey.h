#pragma once
// The key a stub is filed under in the stub table, "<reference>-<port, at least 5
// digits>", as a view of its two parts: a lookup compares the table's keys with the
// parts in place instead of building the text on every call. Not owning: the
// reference must outlive the key. Thread-safe (immutable once built).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ProxyKey {
 public:
  ProxyKey(std::string_view reference, int32_t port);

  // The key's text.
  std::string text() const;
  // <0, 0 or >0 as `stored` sorts before, equal to or after this key's text.
  int compareWith(std::string_view stored) const;

  // Orders the table's keys and finds them by a ProxyKey without building its text.
  struct Less {
    using is_transparent = void;
    bool operator()(const std::string& a, const std::string& b) const { return a < b; }
    bool operator()(const std::string& stored, const ProxyKey& key) const {
      return key.compareWith(stored) < 0;
    }
    bool operator()(const ProxyKey& key, const std::string& stored) const {
      return key.compareWith(stored) > 0;
    }
  };

 private:
  std::string_view m_reference;
  char m_suffix[16];  // "-" and the port: at most 12 characters
  size_t m_suffixLength;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
