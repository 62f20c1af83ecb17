#pragma once
// Moves the calling thread, and every thread it starts from then on, into a fresh
// network namespace with only the loopback device up. Server tests that assert port
// numbers do this first: ports are then free from 32768 upward whatever else runs on
// the machine or in parallel test processes. Needs the rights that
// tools/netns_exec.sh provides (root, or root in a user namespace).
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zoatest {

inline bool writeProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// "" on success, else why it could not be done. With allowUserNamespace, a caller
// without the rights for a network namespace gets one inside a user namespace of its
// own (it must be single-threaded then).
inline std::string enterPrivateNetwork(bool allowUserNamespace = false) {
  if (::unshare(CLONE_NEWNET) != 0) {
    const int netError = errno;
    if (!allowUserNamespace) {
      return std::string("unshare(CLONE_NEWNET): ") + std::strerror(netError) +
             " (run the tests under tools/netns_exec.sh)";
    }
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      return std::string("unshare(CLONE_NEWNET): ") + std::strerror(netError) +
             "; unshare(CLONE_NEWUSER | CLONE_NEWNET): " + std::strerror(errno);
    }
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user into the new user namespace";
    }
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    error = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) {
      error = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
  }
  ::close(fd);
  return error;
}

}  // namespace zoatest

// Skips the test with the reason when no private network can be had.
#define ZOA_ENTER_PRIVATE_NETWORK()                                 \
  do {                                                              \
    const std::string zoaNetError_ = zoatest::enterPrivateNetwork(); \
    if (!zoaNetError_.empty()) GTEST_SKIP() << zoaNetError_;        \
  } while (0)
