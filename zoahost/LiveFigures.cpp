#include "LiveFigures.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Frame/FiguresLine.h"
#include "ZOA/Kernel.h"
#include "ZOA/ServiceObject.h"
#include "ZOA/Services/LoggerService.h"

namespace zoahost {

namespace {

namespace Figures = ZOA::Framework::Remoting::ThriftRpc::FiguresLine;

// The figures line being caught on this thread: set by the figures thread around its
// question to the bridge, which writes the line on the asking thread.
thread_local std::string* t_caught = nullptr;

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string folderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

std::string baseOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

// A new temporary file beside `file`, open for writing; -1 with the reason on failure.
int makeTemporaryBeside(const std::string& file, std::string* path, std::string* error) {
  std::string pattern = folderOf(file) + "/." + baseOf(file) + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  *path = buffer.data();
  return fd;
}

}  // namespace

// Hands every line on to the logger it stands in front of, or, without one, to standard
// output as the bridge itself would write it; a figures line on a thread that is
// catching one is kept instead.
class LiveFigures::CatchingLogger : public ZOA::ServiceObject<ZOA::ZOAILoggerInterface> {
 public:
  explicit CatchingLogger(ZOA::CountedRef<ZOA::ZOAILoggerInterface> next) : m_next(std::move(next)) {}

  ZOAResult_20_0 log(const std::string& text, int32_t level) override {
    if (t_caught != nullptr && !figuresJson(text).empty()) {
      *t_caught = text;
      return ZOAResult_20_0::ok();
    }
    if (m_next) return m_next->log(text, level);
    std::string line = text;
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return ZOAResult_20_0::ok();
  }

 private:
  ~CatchingLogger() override = default;
  const ZOA::CountedRef<ZOA::ZOAILoggerInterface> m_next;  // may be empty
};

LiveFigures::LiveFigures() = default;

LiveFigures::~LiveFigures() { stop(); }

bool LiveFigures::checkStatsFile(const std::string& file, std::string* error) {
  std::string path;
  const int fd = makeTemporaryBeside(file, &path, error);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(path.c_str());
  return true;
}

ZOA::ZOAIService* LiveFigures::loggerInFrontOf(ZOA::CountedRef<ZOA::ZOAILoggerInterface> next) {
  m_logger = ZOA::makeService<CatchingLogger>(std::move(next));
  return m_logger->asService();
}

bool LiveFigures::start(std::function<void()> askBridge, const std::string& statsFile, std::string* error) {
  m_askBridge = std::move(askBridge);
  m_statsFile = statsFile;
  sigset_t set;
  sigemptyset(&set);
  addSignal(&set);
  m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_signalFd < 0 || m_stopFd < 0) {
    *error = std::string("cannot wait for ") + ::strsignal(kSignal) + ": " + std::strerror(errno);
    stop();
    return false;
  }
  try {
    m_thread = std::thread([this] { run(); });
  } catch (const std::exception& e) {
    *error = std::string("cannot start the figures thread: ") + e.what();
    stop();
    return false;
  }
  return true;
}

void LiveFigures::stop() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    if (::write(m_stopFd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
      // An eventfd write fails only when its counter would overflow: it is set already.
    }
    m_thread.join();
  }
  if (m_signalFd >= 0) ::close(m_signalFd);
  if (m_stopFd >= 0) ::close(m_stopFd);
  m_signalFd = -1;
  m_stopFd = -1;
}

void LiveFigures::run() {
  for (;;) {
    pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    // No time limit: the thread has nothing to do but answer the signal or end.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "zoahost: cannot wait for %s: %s\n", ::strsignal(kSignal), std::strerror(errno));
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    // Signals that came while the last answer was written are one question: a standard
    // signal is pending at most once, and all of them are answered by the next line.
    signalfd_siginfo info;
    while (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    answer();
  }
}

std::string LiveFigures::askNow(const std::function<void()>& askBridge) {
  std::string caught;
  t_caught = &caught;
  askBridge();
  t_caught = nullptr;
  return figuresJson(caught);
}

void LiveFigures::answer() {
  const std::string json = askNow(m_askBridge);
  if (json.empty()) {
    std::fputs("zoahost: the bridge wrote no figures line\n", stderr);
    std::fflush(stderr);
    return;
  }
  // The file first: whoever sees the line on standard error finds it in the file too.
  std::string error;
  if (!m_statsFile.empty() && !replaceFile(m_statsFile, json, &error)) {
    std::fprintf(stderr, "zoahost: cannot replace the stats file %s: %s\n", m_statsFile.c_str(), error.c_str());
    std::fflush(stderr);
  }
  // One write: the line is not interleaved with other writers' lines.
  writeAll(STDERR_FILENO, json + "\n");
}

std::string LiveFigures::figuresJson(const std::string& text) {
  if (text.rfind("pid[", 0) != 0) return std::string();
  const size_t close = text.find("] ");
  if (close == std::string::npos) return std::string();
  const size_t head = close + 2;
  const size_t headLength = std::strlen(Figures::kFiguresLineHead);
  if (text.compare(head, headLength, Figures::kFiguresLineHead) != 0) return std::string();
  return text.substr(head + headLength);
}

bool LiveFigures::replaceFile(const std::string& file, const std::string& line, std::string* error) {
  std::string temporary;
  const int fd = makeTemporaryBeside(file, &temporary, error);
  if (fd < 0) return false;
  // mkostemp makes the file for its owner alone; the figures are no secret.
  bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, line + "\n");
  if (!ok) *error = std::strerror(errno);
  if (::close(fd) != 0 && ok) {
    ok = false;
    *error = std::strerror(errno);
  }
  if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) {
    ok = false;
    *error = std::strerror(errno);
  }
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace zoahost
