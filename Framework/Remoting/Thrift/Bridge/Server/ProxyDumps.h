#pragma once
// The two diagnostic listings of the stub table, as text: the map (one row per entry
// in key order, framed by the process's identity and server ports) and the sorted
// list of what is exported. Pure formatting of a snapshot; thread-safe.
#include <cstdint>
#include <string>
#include <vector>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ProxyDumps {
 public:
  // One entry of the table as the listings show it.
  struct Row {
    std::string key;
    int32_t refCount = 0;
    char letter = '?';
    std::string implementationName;
    std::string interfaceName;
  };
  // Who is listing: the registry's identity and its servers' ports (-1 when absent).
  struct Header {
    std::string pid;
    std::string kid;
    std::string addr;
    int32_t unsecurePort = -1;
    int32_t securePort = -1;
    int32_t kwePort = -1;
  };

  // The map, rows in the order given (the table's key order).
  static std::string proxiesMap(const Header& header, const std::vector<Row>& rows);
  // The list, sorted by implementation and interface name.
  static std::string proxyList(const std::string& kid, std::vector<Row> rows);

  ProxyDumps() = delete;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
