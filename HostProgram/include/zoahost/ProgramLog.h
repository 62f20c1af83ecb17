#pragma once
// The log of a program whose standard output is read by scripts (zoahost, the demo
// programs, the example): the host's logger service through which the bridge writes its
// trace lines, Thrift's notes, its hex dumps and its other direct lines. Without a logger
// the bridge writes all of these to standard output, in the middle of the program's
// results; so a program installs this one, which writes where the configuration says
// (ZOA_LOG_FILE, ZOA_LOG=stderr or ZOA_LOG=stdout, as the host's own logger reads them,
// docs/host-services.md) and to standard error when nothing is configured.
//
// A program may also watch every line (zoahost call reads the bridge's failure lines to
// say what happened) and leave them unwritten (--quiet): a watcher sees each line,
// whether it is written or not.
//
//   ZOA::CountedRef<zoahost::ProgramLog> log = zoahost::ProgramLog::create(&error);
//   bridge.setLogger(log->asService());   // before the bridge starts
//
// The bridge keeps the first logger it finds for the life of the process, so the log
// goes in before the bridge loads. Header-only; thread-safe: the bridge's threads log
// concurrently, and the sink and the watcher are called under the log's mutex, one
// line at a time.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/ServiceObject.h"
#include "ZOA/Services/LoggerService.h"
#include "ZOA/ZOAException_20.h"

namespace zoahost {

class ProgramLog : public ZOA::ServiceObject<ZOA::ZOAILoggerInterface> {
 public:
  // Sees each line: its text and the host's level (0 trace, 2 the Thrift library's).
  using Watcher = std::function<void(const std::string& text, int32_t level)>;

  // The configured sink, or standard error; null with *error set when the configuration
  // is bad (an unknown ZOA_LOG, a log file that cannot be opened).
  static ZOA::CountedRef<ProgramLog> create(std::string* error, bool quiet = false, Watcher watcher = Watcher()) {
    ZOA::CountedRef<ZOA::LoggerService> sink;
    try {
      sink = ZOA::LoggerService::fromEnvironment();
    } catch (const ZOA::ZOAException_20& e) {
      *error = e.getText();
      return ZOA::CountedRef<ProgramLog>();
    }
    if (!sink) sink = ZOA::LoggerService::toStandardError();
    return ZOA::makeService<ProgramLog>(std::move(sink), quiet, std::move(watcher));
  }

  ZOAResult_20_0 log(const std::string& text, int32_t level) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_watcher) m_watcher(text, level);
    if (m_quiet) return ZOAResult_20_0::ok();
    return m_sink->log(text, level);
  }

  ProgramLog(ZOA::CountedRef<ZOA::LoggerService> sink, bool quiet, Watcher watcher)
      : m_sink(std::move(sink)), m_quiet(quiet), m_watcher(std::move(watcher)) {}  // use create()

 private:
  ~ProgramLog() override = default;

  std::mutex m_mutex;
  const ZOA::CountedRef<ZOA::LoggerService> m_sink;
  const bool m_quiet;
  const Watcher m_watcher;  // called under m_mutex
};

}  // namespace zoahost
