#pragma once
// A zoahost child with its standard output and error on a pipe, or each on a pipe of its
// own (Streams::kSeparate: output() is then standard output alone, errorOutput()
// standard error), each read by a thread of its own so that a talkative child never
// blocks on a full pipe while the test waits for something else. The destructor kills
// and reaps a child that is still running, whatever the test did (also when an ASSERT
// left the test early).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ScratchDir.h"

extern char** environ;

namespace zoatest {

class HostProcess {
 public:
  // `environment`: "NAME=value" entries that replace or add to this process's variables
  // for the child. `input`: a file for the child's standard input (empty: this process's).
  enum class Streams { kOnePipe, kSeparate };

  explicit HostProcess(std::vector<std::string> args, const std::vector<std::string>& environment = {},
                       const std::string& input = std::string(), Streams streams = Streams::kOnePipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    int errorFds[2] = {-1, -1};
    if (streams == Streams::kSeparate && ::pipe2(errorFds, O_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return;
    }
    std::vector<std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string& v : environment) {
        replaced = replaced || entry.compare(0, v.find('=') + 1, v, 0, v.find('=') + 1) == 0;
      }
      replaced = replaced || entry.rfind("TMPDIR=", 0) == 0;  // the child gets its own below
      if (!replaced) variables.push_back(entry);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    // What the child leaves in its temporary directory (a throwaway identity, when it is
    // killed before it can remove it) goes with this object.
    bool tmpGiven = false;
    for (const std::string& v : environment) tmpGiven = tmpGiven || v.rfind("TMPDIR=", 0) == 0;
    if (!tmpGiven && !m_tmp.path().empty()) variables.push_back("TMPDIR=" + m_tmp.path());
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(&v[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errorFds[1] >= 0 ? errorFds[1] : fds[1], 2);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    args.insert(args.begin(), ZOA_ZOAHOST);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, ZOA_ZOAHOST, &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    m_out = fds[0];
    m_reader = std::thread([this] { readAll(m_out, m_output, m_ended); });
    if (errorFds[1] >= 0) {
      ::close(errorFds[1]);
      m_err = errorFds[0];
      m_errorReader = std::thread([this] { readAll(m_err, m_errors, m_errorsEnded); });
    }
  }
  ~HostProcess() {
    kill();
    if (m_reader.joinable()) m_reader.join();
    if (m_errorReader.joinable()) m_errorReader.join();
    if (m_out >= 0) ::close(m_out);
    if (m_err >= 0) ::close(m_err);
  }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  // Waits until a line equal to `line` has arrived, the output ends, or the generous
  // limit passes (a guard against a hung child, not a timing assertion).
  bool waitForLine(const std::string& line) {
    return waitUntil([&] { return countLocked(line, true) > 0; });
  }
  // Waits until at least `count` lines begin with `prefix`.
  bool waitForLines(const std::string& prefix, size_t count) {
    return waitUntil([&] { return countLocked(prefix, false) >= count; });
  }
  // The complete lines so far that begin with `prefix`.
  size_t countLines(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return countLocked(prefix, false);
  }

  // The exit status, after the output has been drained; -1 when it did not exit normally.
  int wait() {
    if (m_reader.joinable()) m_reader.join();
    if (m_errorReader.joinable()) m_errorReader.join();
    int status = 0;
    const pid_t pid = m_pid;
    m_pid = -1;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // SIGKILL and reap; the output read so far stays readable.
  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  // Removes the child's own TMPDIR now, once it has been reaped: for a test process that
  // ends with exit(), which destroys no fixture.
  void removeTmpDir() {
    if (m_pid <= 0) m_tmp.remove();
  }

  void signal(int sig) {
    if (m_pid > 0) ::kill(m_pid, sig);
  }
  std::string output() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
  }
  // Standard error, with Streams::kSeparate; empty otherwise.
  std::string errorOutput() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
  }

 private:
  // Declared first, so that it is removed last, after the child has been reaped.
  ScratchDir m_tmp;

  // On a reader thread: everything from `fd` into `into`, then `ended`.
  void readAll(int fd, std::string& into, bool& ended) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(m_mutex);
      if (n <= 0) {
        ended = true;
        m_changed.notify_all();
        return;
      }
      into.append(buffer, static_cast<size_t>(n));
      m_changed.notify_all();
    }
  }

  template <class Predicate>
  bool waitUntil(Predicate done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (m_ended || m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return done();
    }
    return true;
  }

  // Lines equal to `text` (whole) or beginning with it; the caller holds m_mutex.
  size_t countLocked(const std::string& text, bool whole) const {
    size_t count = 0;
    size_t start = 0;
    for (size_t end; (end = m_output.find('\n', start)) != std::string::npos; start = end + 1) {
      const size_t length = end - start;
      if ((whole ? length == text.size() : length >= text.size()) &&
          m_output.compare(start, text.size(), text) == 0) {
        ++count;
      }
    }
    return count;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  std::thread m_reader;
  std::thread m_errorReader;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;  // signalled under m_mutex when output arrives or ends
  std::string m_output;               // guarded by m_mutex
  std::string m_errors;               // guarded by m_mutex
  bool m_ended = false;               // guarded by m_mutex
  bool m_errorsEnded = false;         // guarded by m_mutex
};

// The counts in the line serve writes when it stops: "stopped: objectCount=N liveBlocks=M
// (before exports: objectCount=A liveBlocks=B)"; all -1 when the line is missing.
struct StopAccounts {
  long long objectCount = -1, liveBlocks = -1, objectCountBefore = -1, liveBlocksBefore = -1;
};
inline StopAccounts stopAccounts(const std::string& output) {
  StopAccounts a;
  const size_t at = output.find("\nstopped: ");
  if (at == std::string::npos) return a;
  const std::string line = output.substr(at + 1, output.find('\n', at + 1) - at - 1);
  char end = 0;
  if (std::sscanf(line.c_str(),
                  "stopped: objectCount=%lld liveBlocks=%lld (before exports: objectCount=%lld "
                  "liveBlocks=%lld%c",
                  &a.objectCount, &a.liveBlocks, &a.objectCountBefore, &a.liveBlocksBefore, &end) != 5 ||
      end != ')') {
    return StopAccounts();
  }
  return a;
}

}  // namespace zoatest
