#pragma once
// zoahost call: calls one method of a remote object from the command line, arguments and
// results as JSON (docs/json-values.md), through a proxy from the loaded bridge's
// getZOABinProxy. The interface comes from the type XML, so the server needs no
// reflection service. What can be checked here is checked before the bridge starts (the
// options, the JSON, the argument count, kinds and ranges, the reference text's form and
// bounds); the object is asked whether it implements the interface before the first
// invoke. Standard output carries one JSON value per call; the bridge's lines go to the
// program's log (standard error by default), and a failed call ends with one line that
// says why in the user's words (CallDiagnosis.h).
#include <string>

namespace zoahost {

class CallCommand {
 public:
  // Exit statuses.
  static constexpr int kExitOk = 0;
  static constexpr int kExitDeclaredException = 1;  // on standard error as JSON
  static constexpr int kExitUsage = 2;  // bad options or arguments; an object without the interface
  static constexpr int kExitBridgeFailure = 3;  // the host's system exception, local or the peer's

  // `argv` is zoahost's whole command line.
  static int run(int argc, char** argv);
  static std::string help();

  CallCommand() = delete;
};

}  // namespace zoahost
