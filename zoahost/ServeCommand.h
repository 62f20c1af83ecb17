#pragma once
// zoahost init and zoahost serve: the bridge loaded and initialised in this process, its
// report, and for serve the sample components exported and served until SIGINT or
// SIGTERM. Standard output carries what a script reads: init's report; serve's reference
// texts, "ready" and the lines of its stop. Everything else (the bridge's lines, the
// listening ports, notices) goes to the program's log, standard error by default.
// Main thread; the bridge's threads run beside it.
#include <string>

namespace zoahost {

class ServeCommand {
 public:
  // Exit statuses.
  static constexpr int kExitOk = 0;
  static constexpr int kExitFailed = 1;  // the bridge could not be loaded, initialised or export an object
  static constexpr int kExitUsage = 2;   // bad options, type files, interface names, reference file

  // `argv` is zoahost's whole command line; `command` is "init" or "serve".
  static int run(const std::string& command, int argc, char** argv);
  static std::string initHelp();
  static std::string serveHelp();

  ServeCommand() = delete;
};

}  // namespace zoahost
