#pragma once
// A TCP socket on 127.0.0.1 with a port the kernel picks, for the tests' own peers: bound
// and not listening it is a port that refuses connects, listening it is a server socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace zoatest {

// The descriptor, listening with `backlog` when it is positive, and its port in *port;
// -1 and port 0 when the socket cannot be made, bound or set listening.
inline int bindLoopback(int backlog, int32_t* port) {
  *port = 0;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (backlog > 0 && ::listen(fd, backlog) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace zoatest
