#pragma once
// The host's logger service: writes each line to standard error or standard output,
// appends it to a file, or keeps it in memory for tests to read. Thread-safe: every sink is guarded by
// m_mutex, and a line reaches a file in a single write, so lines of concurrent callers
// (and of other processes appending to the same file) never mix.
#include <cstdint>
#include <string>
#include <vector>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Mutex_20_0.h"
#include "ZOA/ServiceObject.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

class LoggerService : public ServiceObject<ZOAILoggerInterface> {
 public:
  static constexpr const char* serviceName() { return "ZOA.Framework.Logger"; }

  enum class Sink { StandardError, StandardOutput, File, Memory };
  struct Entry {
    int32_t level;
    std::string text;
  };

  static CountedRef<LoggerService> toStandardError();
  static CountedRef<LoggerService> toStandardOutput();
  // Appends to the file, creating it when needed; raises ZOASystemException_20
  // (HostCodes::kConfigurationError) when it cannot be opened.
  static CountedRef<LoggerService> toFile(const std::string& path);
  static CountedRef<LoggerService> inMemory();
  // ZOA_LOG_FILE=<path> selects a file, ZOA_LOG=stderr standard error and ZOA_LOG=stdout
  // standard output (the file wins when both are set); empty when neither is set. Any
  // other ZOA_LOG value raises.
  static CountedRef<LoggerService> fromEnvironment();

  // Writes `text` and a line end. errorCode HostCodes::kLogWriteFailed when the line
  // could not be written.
  ZOAResult_20_0 log(const std::string& text, int32_t level) override;

  Sink sink() const { return m_sink; }
  // Captured lines (memory sink only; empty for the others), oldest first.
  std::vector<Entry> entries() const;
  std::vector<std::string> lines() const;
  void clear();

  LoggerService(Sink sink, int fd);  // use the factories above

 private:
  ~LoggerService() override;

  const Sink m_sink;
  mutable ZOA::Threading::Mutex_20_0 m_mutex;
  const int m_fd;                // standard error or output, or the file; -1 for memory. Writes under m_mutex.
  std::vector<Entry> m_entries ZOA_GUARDED_BY(m_mutex);
};

}  // namespace ZOA
