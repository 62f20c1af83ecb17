// The process helpers declared in Trace.h: process id, host address, monotonic clock and
// the hexadecimal reader of kernel ids.
#include <arpa/inet.h>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

int64_t processId() { return static_cast<int64_t>(::getpid()); }

std::string hostIpAddress() {
  char name[1024];
  std::string address;
  if (::gethostname(name, sizeof name) == 0) {
    name[sizeof name - 1] = '\0';  // gethostname need not terminate a truncated name
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) == 0 && found) {
      char text[INET_ADDRSTRLEN];
      const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
      ::freeaddrinfo(found);
    }
  }
  if (address.empty()) ZOA_TRACE_ALWAYS("*** error: could not get host ipaddr");
  return address;
}

int64_t microTime() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t hexToInt(const std::string& text) {
  size_t i = text.compare(0, 2, "0x") == 0 ? 2 : 0;
  // Unsigned accumulation: more than eight digits wrap instead of overflowing.
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      break;
    }
    value = (value << 4) | digit;
  }
  return static_cast<int32_t>(value);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
