// The demo host as a child process: serve until SIGTERM, and its usage errors.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A zoahost child with its standard output (and error) on a pipe. The destructor kills
// and reaps a child that is still running, whatever the test did.
class HostProcess {
 public:
  explicit HostProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    args.insert(args.begin(), ZOA_ZOAHOST);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, ZOA_ZOAHOST, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = fds[0];
  }
  ~HostProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return m_pid > 0; }

  // Reads output until a line equal to `line` has arrived, the output ends, or the
  // generous limit passes (a guard against a hung child, not a timing assertion).
  bool waitForLine(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
      size_t start = 0;
      for (size_t end; (end = m_output.find('\n', start)) != std::string::npos; start = end + 1) {
        if (m_output.compare(start, end - start, line) == 0) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
  }

  // The exit status, after the output has been drained; -1 when it did not exit normally.
  int wait() {
    while (readSome(-1)) {
    }
    int status = 0;
    const pid_t pid = m_pid;
    m_pid = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  void signal(int sig) { ::kill(m_pid, sig); }
  const std::string& output() const { return m_output; }

 private:
  bool readSome(int timeoutMs) {
    pollfd p{m_out, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n <= 0) return false;
    m_output.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_output;
};

TEST(ZoaHost, ServesUntilSigtermAndExitsCleanly) {
  HostProcess host({"serve"});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  // Even without any export, the host names both a tbs_u and a tbs_w server by the time it is
  // ready.
  EXPECT_NE(std::string::npos, host.output().find("(tbs_u)\n")) << host.output();
  EXPECT_NE(std::string::npos, host.output().find("(tbs_w)\n")) << host.output();
  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.output();
  // The output is read again after the exit, because this line belongs to the shutdown.
  EXPECT_NE(std::string::npos, host.output().find("cleanup done\n")) << host.output();
}

TEST(ZoaHost, BadUsageExitsWithStatusTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--kernel-id", "banana", "init"},
      {"--kernel-id", "4294967296", "init"},
      {"--bridge"},
      {"--no-such-option", "init"},
      {"init", "serve"},
  };
  for (const std::vector<std::string>& args : cases) {
    HostProcess host(args);
    ASSERT_TRUE(host.started());
    EXPECT_EQ(2, host.wait()) << host.output();
    EXPECT_EQ(0u, host.output().rfind("zoahost: ", 0)) << host.output();
  }
}

TEST(ZoaHost, UnloadableBridgeIsAFailure) {
  HostProcess host({"--bridge", "/nonexistent/libThriftRpcZOABin.so", "init"});
  ASSERT_TRUE(host.started());
  // Status 1 and not 2: the command line is in order, and the failure comes from loading the
  // library.
  EXPECT_EQ(1, host.wait()) << host.output();
  EXPECT_NE(std::string::npos, host.output().find("cannot load the bridge")) << host.output();
}

}  // namespace
