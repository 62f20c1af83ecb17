#pragma once
// A program run as a child process with its standard output and error on one pipe, or
// each on a pipe of its own (Streams::kSeparate, for tests that hold a program's standard
// output to its results), for the benchmarks, the soak and the tests that drive several
// processes. The child gets SIGTERM when the thread that started it ends (a parent that
// dies mid-run leaves no server behind), and the destructor stops and reaps a child that
// is still running: SIGTERM first, so that a server cleans up, then SIGKILL. Header-only;
// not thread-safe (one owner).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace zoahost {

class ChildProcess {
 public:
  enum class Streams { kOnePipe, kSeparate };

  // Runs `program` with `args` (argv[0] is the program). started() tells whether it runs.
  // With kSeparate, output() holds standard output and errorOutput() standard error.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               Streams streams = Streams::kOnePipe) {
    int fds[2];
    int errorFds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    if (streams == Streams::kSeparate && ::pipe2(errorFds, O_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    std::vector<std::string> strings;
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Only async-signal-safe calls between fork and exec: the parent may have threads.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(fds[1], 1);
      ::dup2(errorFds[1] >= 0 ? errorFds[1] : fds[1], 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    m_out = fds[0];
    if (errorFds[1] >= 0) {
      ::close(errorFds[1]);
      m_err = errorFds[0];
    }
    m_pid = pid > 0 ? pid : -1;
  }
  ~ChildProcess() {
    stop();
    if (m_out >= 0) ::close(m_out);
    if (m_err >= 0) ::close(m_err);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return m_pid > 0; }
  // The running child's process id; -1 before it started and after it was reaped.
  pid_t pid() const { return m_pid; }

  // Sends `signal` to the running child (a soak kills peers with SIGKILL); the
  // destructor or stop() still reaps it.
  void signal(int signal) const {
    if (m_pid > 0) ::kill(m_pid, signal);
  }

  // Reads output until a line equal to `line` has arrived (true), or the output ends or
  // `limit` passes (false). The limit guards against a hung child; it is no measure.
  bool waitForLine(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (hasLine(line)) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
    }
  }

  // The exit status once the child has ended and its output is drained; -1 when it did
  // not exit normally (or was never started).
  int wait() {
    while (readSome(-1)) {
    }
    if (m_pid <= 0) return -1;
    int status = 0;
    const pid_t pid = m_pid;
    m_pid = -1;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // The same, for a child that must end by itself within `limit`; one that has not is
  // killed (SIGKILL) and gives -1. The limit guards against a hung child; it is no measure.
  int wait(std::chrono::seconds limit) {
    if (m_pid <= 0) return -1;
    return reap(std::chrono::steady_clock::now() + limit);
  }

  // Asks a running child to stop (SIGTERM) and waits for it, with SIGKILL when it has
  // not ended within `grace`. The exit status as wait() gives it.
  int stop(std::chrono::seconds grace = std::chrono::seconds(20)) {
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    return reap(std::chrono::steady_clock::now() + grace);
  }

  // Reads what the pipes hold now, without waiting: after a line of one stream, what
  // the child wrote on the other before it.
  void readAvailable() {
    while (readSome(0)) {
    }
  }

  const std::string& output() const { return m_output; }
  // Standard error, with Streams::kSeparate; empty otherwise.
  const std::string& errorOutput() const { return m_errors; }

 private:
  // Waits for the running child to end, SIGKILL at `deadline`; the exit status, -1 when
  // it did not exit normally or had to be killed.
  int reap(std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    for (;;) {
      // Drain the pipes meanwhile: a child blocked on a full pipe could not end. At the
      // end of the output the poll returns at once; the pause keeps this from spinning.
      if (!readSome(20)) ::usleep(2000);
      const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) break;
      if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return -1;
      }
    }
    m_pid = -1;
    while (readSome(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool hasLine(const std::string& line) const {
    size_t start = 0;
    for (size_t end; (end = m_output.find('\n', start)) != std::string::npos; start = end + 1) {
      if (m_output.compare(start, end - start, line) == 0) return true;
    }
    return false;
  }

  // Reads what is there on either pipe, waiting up to `timeoutMs` (-1: no limit) for
  // something to happen; false once both pipes have ended, or when nothing happened in
  // time. A pipe that ends is closed.
  bool readSome(int timeoutMs) {
    if (m_out < 0 && m_err < 0) return false;
    pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (::poll(p, 2, timeoutMs) <= 0) return false;
    drain(p[0], m_out, m_output);
    drain(p[1], m_err, m_errors);
    return true;
  }

  // One read from a pipe that poll found ready.
  static void drain(const pollfd& polled, int& fd, std::string& into) {
    if (fd < 0 || polled.revents == 0) return;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    into.append(buffer, static_cast<size_t>(n));
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  std::string m_output;
  std::string m_errors;
};

}  // namespace zoahost
