#pragma once
// `zoahost describe REF-OR-FILE [--probe [--interface NAME]] [--json]`: what a reference
// text holds (owner process, object address, the server's endpoint, security kind,
// kernel id and start stamp, and the object's implementation and interface when the text
// carries them), as a table or as one JSON object. With --probe it asks the named server
// whether it still files an object under the text's key, with the first-call no-op and
// checkTypeCode only: neither touches a reference count, and a "key known" answer does
// not prove that the object is the one the text was made for (a restarted process may
// reuse a key). With --interface NAME the probe also asks the object whether it
// implements NAME, as zoahost call does before it calls (getInterface, and the
// addReference and releaseReference that claim and give back the reference its answer
// carries, so that no stub stays behind).
// The text is read by the bridge's own reader, the probe connects through the bridge's
// own client connection (TLS for 'S' and 'W' with the configured certificates).
// Runs on the main thread of a zoahost process that loads no bridge.
#include <string>

namespace zoahost {

class DescribeCommand {
 public:
  // Exit statuses.
  static constexpr int kExitOk = 0;                 // described; with --probe: key known (and NAME implemented)
  static constexpr int kExitKeyUnknown = 1;         // --probe: the server answers, the key is refused
  static constexpr int kExitUsage = 2;              // bad options, unreadable or malformed text
  static constexpr int kExitNoAnswer = 3;           // --probe: the server cannot be reached or fails
  static constexpr int kExitNotImplemented = 4;     // --probe --interface: the object does not implement NAME

  // `argv` is zoahost's whole command line.
  static int run(int argc, char** argv);
  // The command's --help text.
  static const char* help();

  DescribeCommand() = delete;
};

}  // namespace zoahost
