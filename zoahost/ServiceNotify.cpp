#include "ServiceNotify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace zoahost {

bool ServiceNotify::send(const std::string& state, std::string* error) {
  const char* variable = std::getenv("NOTIFY_SOCKET");
  if (variable == nullptr || variable[0] == '\0') return true;
  const std::string name = variable;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path fills sun_path up to its NUL; an abstract name starts with a NUL byte where
  // the variable has '@' and is as long as the variable says, without a NUL of its own.
  if ((name[0] != '/' && name[0] != '@') || name.size() > sizeof address.sun_path - (name[0] == '/' ? 1 : 0)) {
    *error = "NOTIFY_SOCKET=" + name + " is neither an absolute path nor an abstract name ('@') that fits a socket address";
    return false;
  }
  std::memcpy(address.sun_path, name.data(), name.size());
  if (name[0] == '@') address.sun_path[0] = '\0';
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '/' ? 1 : 0));

  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ssize_t sent;
  do {
    sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address), length);
  } while (sent < 0 && errno == EINTR);
  const int sendError = errno;
  ::close(fd);
  if (sent != static_cast<ssize_t>(state.size())) {
    *error = "cannot send " + state + " to NOTIFY_SOCKET=" + name + ": " + std::strerror(sendError);
    return false;
  }
  return true;
}

}  // namespace zoahost
