#include "ZOA/Services/LoggerService.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ZOA/HostResultCodes.h"
#include "ZOA/ZOAEnv.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

namespace {

// Writes all of `data`, retrying after interruptions and short writes.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After a short write the rest follows: of 10 bytes with 4 accepted, the next call writes 6
    // from offset 4.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

LoggerService::LoggerService(Sink sink, int fd) : m_sink(sink), m_fd(fd) {}

LoggerService::~LoggerService() {
  // Standard error belongs to the process and stays open; the file descriptor is owned by this
  // object.
  if (m_sink == Sink::File && m_fd >= 0) ::close(m_fd);
}

CountedRef<LoggerService> LoggerService::toStandardError() {
  return makeService<LoggerService>(Sink::StandardError, STDERR_FILENO);
}

CountedRef<LoggerService> LoggerService::toStandardOutput() {
  return makeService<LoggerService>(Sink::StandardOutput, STDOUT_FILENO);
}

CountedRef<LoggerService> LoggerService::toFile(const std::string& path) {
  // O_APPEND moves each write to the current end of the file, so other appenders are not
  // overwritten; O_CLOEXEC keeps the descriptor out of programs started with exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    raiseSystemException(HostCodes::kConfigurationError,
                         "LoggerService: cannot open log file '" + path + "': " + std::strerror(errno));
  }
  return makeService<LoggerService>(Sink::File, fd);
}

CountedRef<LoggerService> LoggerService::inMemory() { return makeService<LoggerService>(Sink::Memory, -1); }

CountedRef<LoggerService> LoggerService::fromEnvironment() {
  std::string file = getZOAEnvValue_20_0("ZOA_LOG_FILE");
  if (!file.empty()) return toFile(file);
  std::string log = getZOAEnvValue_20_0("ZOA_LOG");
  if (log.empty()) return CountedRef<LoggerService>();
  if (log == "stderr") return toStandardError();
  if (log == "stdout") return toStandardOutput();
  raiseSystemException(HostCodes::kConfigurationError,
                       "ZOA_LOG: unknown logger '" + log + "' (expected 'stderr' or 'stdout', or set ZOA_LOG_FILE)");
}

ZOAResult_20_0 LoggerService::log(const std::string& text, int32_t level) {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  if (m_sink == Sink::Memory) {
    m_entries.push_back(Entry{level, text});
    return ZOAResult_20_0::ok();
  }
  std::string line = text;
  // The line end joins the text in one buffer, so both go to the same write call.
  line += '\n';
  if (!writeAll(m_fd, line.data(), line.size())) return ZOAResult_20_0::error(HostCodes::kLogWriteFailed);
  return ZOAResult_20_0::ok();
}

std::vector<LoggerService::Entry> LoggerService::entries() const {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  return m_entries;
}

std::vector<std::string> LoggerService::lines() const {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  std::vector<std::string> result;
  result.reserve(m_entries.size());
  for (const Entry& e : m_entries) result.push_back(e.text);
  return result;
}

void LoggerService::clear() {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  m_entries.clear();
}

}  // namespace ZOA
