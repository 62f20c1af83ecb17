#pragma once
// serve's figures on demand. SIGUSR1 asks the loaded bridge for its figures line (the
// kernel event of Frame/FiguresLine.h, its entry points being the only way in), which the
// bridge writes through the host's logger; serve catches that line on its way and writes
// its JSON object, one line, to standard error and, with --stats-file FILE, into FILE,
// which it replaces whole (a temporary file in the same folder, then a rename), so that
// a reader never sees half a line; the file is replaced before the line is written to
// standard error, so a line seen there is in the file already.
//
// The signal is taken by a thread of serve's own from a signalfd, never in a handler:
// SIGUSR1 is blocked on every thread (the caller blocks it before any thread exists) and
// waits in the descriptor until that thread reads it, so the bridge is asked on an
// ordinary thread while the servers go on serving.
//
// Thread-safe: start and stop on the serving thread; the logger on every thread that
// writes a line.
#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"

namespace zoahost {

class LiveFigures {
 public:
  // The signal that asks for the figures; the caller blocks it (blockSignal) before any
  // thread exists.
  static constexpr int kSignal = SIGUSR1;
  static void addSignal(sigset_t* set) { sigaddset(set, kSignal); }

  LiveFigures();
  ~LiveFigures();  // stops the thread if it still runs
  LiveFigures(const LiveFigures&) = delete;
  LiveFigures& operator=(const LiveFigures&) = delete;

  // Whether FILE can be replaced as the figures are (a temporary file can be made in its
  // folder); false with the reason in *error.
  static bool checkStatsFile(const std::string& file, std::string* error);

  // The catching logger, in front of `next` (the program's own log): the host program
  // registers it as the kernel's logger before the bridge writes its first line, since
  // the bridge keeps the logger it finds first. Without `next` the lines it does not keep
  // go to standard output, where the bridge writes when there is no logger.
  ZOA::ZOAIService* loggerInFrontOf(ZOA::CountedRef<ZOA::ZOAILoggerInterface> next);

  // Starts the thread that answers the signal by calling askBridge (which sends the
  // kernel event) and writing what it caught; statsFile may be empty. False with the
  // reason in *error when the signal descriptor or the thread cannot be had.
  bool start(std::function<void()> askBridge, const std::string& statsFile, std::string* error);
  // Ends the thread; no figures are asked for once this returns. Before the bridge's
  // cleanup, after which its entry points must not be called.
  void stop();

  // The figures line's JSON object now: askBridge is called on this thread and the line
  // it makes the bridge write is caught (loggerInFrontOf first); empty when it wrote none.
  static std::string askNow(const std::function<void()>& askBridge);

  // The figures line's JSON object, when `text` is a figures line as the bridge writes
  // it ("pid[<pid>] " and the line's head); empty otherwise. Exposed for tests.
  static std::string figuresJson(const std::string& text);
  // Replaces `file` with `line` and a line end, as one rename; false with the reason.
  static bool replaceFile(const std::string& file, const std::string& line, std::string* error);

 private:
  class CatchingLogger;
  void run();
  void answer();

  ZOA::CountedRef<CatchingLogger> m_logger;
  std::function<void()> m_askBridge;
  std::string m_statsFile;
  int m_signalFd = -1;
  int m_stopFd = -1;  // an eventfd that stop() writes
  std::thread m_thread;
};

}  // namespace zoahost
