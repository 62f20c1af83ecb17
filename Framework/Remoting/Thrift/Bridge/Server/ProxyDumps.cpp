#include "Server/ProxyDumps.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "Frame/PrintfText.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

std::string ProxyDumps::proxiesMap(const Header& header, const std::vector<Row>& rows) {
  std::string text = "\n";
  // Widths are minimums: an absent server's -1 prints as "U   -1" and keeps the column.
  text += printfText("    -----(proxies map - pid=%5s kid=%-10s addr=%-15s  ports=U%5d,S%5d,W%5d)-----\n",
                     header.pid.c_str(), header.kid.c_str(), header.addr.c_str(), header.unsecurePort,
                     header.securePort, header.kwePort);
  text += "      reference             rfcnt  st   interface\n";
  text += "    " + std::string(99, '-') + "\n";
  for (const Row& row : rows) {
    // A 16-digit reference with "-" and a 5-digit port is 22 characters, so it prints whole and
    // moves the later columns two places right.
    text += printfText("      %-20s  %5d   %c   %s - %s\n", row.key.c_str(), row.refCount, row.letter,
                       row.implementationName.c_str(), row.interfaceName.c_str());
  }
  text += printfText("    ---(end proxies map - pid=%5s kid=%-10s)----------------------------------------------------\n",
                     header.pid.c_str(), header.kid.c_str());
  text += "\n";
  return text;
}

// Taken by value, so sorting leaves the caller's order alone.
std::string ProxyDumps::proxyList(const std::string& kid, std::vector<Row> rows) {
  // Rows with equal names keep their incoming order, which makes the output repeatable for a given
  // snapshot.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.implementationName, a.interfaceName) <
           std::tie(b.implementationName, b.interfaceName);
  });
  // Written even without rows, so the result is never empty.
  std::string text = "--DeleteMe--\n";
  for (const Row& row : rows) {
    text += printfText("    proxy[myKID=%s]: %c %s - %s\n", kid.c_str(), row.letter,
                       row.implementationName.c_str(), row.interfaceName.c_str());
  }
  return text;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
