// startServer when every automatic port is taken. Two helper processes hold the whole
// range (one process may not have that many descriptors); the registry runs in a fresh
// process with a network namespace of its own, so that tests running in parallel keep
// their ports.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/TestCertificates.h"
#include "server/RegistryTestSupport.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

constexpr int kFirstPort = 32768;
constexpr int kPortLimit = 61000;

// A child process that listens on [first, limit) on every address, IPv4 and IPv6,
// until its parent closes `release`; it writes one byte to `ready` when it holds them.
// `parentEnds` are the parent's ends of both pipes, which the child must not keep open.
pid_t holdPorts(int first, int limit, int ready, int release, const int (&parentEnds)[2]) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on: the parent may have threads.
  ::close(parentEnds[0]);
  ::close(parentEnds[1]);
  for (int port = first; port < limit; ++port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd >= 0) {
      int off = 0;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      sockaddr_in6 a6;
      std::memset(&a6, 0, sizeof a6);
      a6.sin6_family = AF_INET6;
      a6.sin6_addr = in6addr_any;
      a6.sin6_port = htons(static_cast<uint16_t>(port));
      if (::bind(fd, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 && ::listen(fd, 1) == 0) continue;
      ::close(fd);
    }
    // No IPv6, or the port is held already (then it stays taken all the same).
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) ::_exit(3);
    sockaddr_in a4;
    std::memset(&a4, 0, sizeof a4);
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_ANY);
    a4.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0 || ::listen(fd, 1) != 0) ::close(fd);
  }
  char byte = 'R';
  if (::write(ready, &byte, 1) != 1) ::_exit(4);
  while (::read(release, &byte, 1) > 0) {
  }
  ::_exit(0);
}

TEST(RegistryPorts, EveryPortTakenGivesResult101) {
  zoatest::inFreshProcess([] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0)
        << "cannot make a network namespace for the port exhaustion (needs root or a user "
           "namespace, as tools/netns_exec.sh provides): "
        << std::strerror(errno);
    const zoatest::TestCertificates& certificates = zoatest::TestCertificates::get();
    ::setenv("CertDir", certificates.userDir().c_str(), 1);
    ::setenv("Resource", certificates.resourceWith().c_str(), 1);
    zoatest::traceCapture();

    rlimit limit;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t half = (kPortLimit - kFirstPort) / 2 + 64;
    if (limit.rlim_cur < half) {
      limit.rlim_cur = limit.rlim_max;
      ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_GE(limit.rlim_cur, half) << "descriptor limit too low to hold half the port range";

    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const int middle = kFirstPort + (kPortLimit - kFirstPort) / 2;
    const int parentEnds[2] = {ready[0], release[1]};
    const pid_t low = holdPorts(kFirstPort, middle, ready[1], release[0], parentEnds);
    const pid_t high = holdPorts(middle, kPortLimit, ready[1], release[0], parentEnds);
    ::close(release[0]);
    ::close(ready[1]);
    char bytes[2];
    ssize_t got = 0;
    while (got < 2) {
      const ssize_t n = ::read(ready[0], bytes + got, 2 - got);
      if (n <= 0) break;
      got += n;
    }
    EXPECT_EQ(got, 2) << "a port-holding process failed";

    if (got == 2) {
      EXPECT_EQ(thr::ThriftServerUtil::getInstance().startServer(1, nullptr), 101);
      EXPECT_TRUE(zoatest::traced("ThriftServerUtil::startServer: failed to start unsecure transport"));
      EXPECT_TRUE(zoatest::traced("ThriftServerUtil::startServer: failed to start kwe secure transport"));
      EXPECT_EQ(thr::ThriftServerUtil::getInstance().serverPort(2), -1);
      EXPECT_EQ(thr::ThriftServerUtil::getInstance().serverPort(0), -1);
    }

    ::close(release[1]);
    ::close(ready[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(low, &status, 0), low);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(::waitpid(high, &status, 0), high);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  });
}

}  // namespace
