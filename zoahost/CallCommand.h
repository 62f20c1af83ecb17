#pragma once
// zoahost call: calls one method of a remote object from the command line, arguments and
// results as JSON (docs/json-values.md), through a proxy from the loaded bridge's
// getZOABinProxy. The interface comes from the type XML, so the server needs no
// reflection service.
#include <string>

namespace zoahost {

// True when the command line's command (its first argument that is neither an option nor
// an option's value) is "call".
bool isCallCommand(int argc, char** argv);

// Runs the command; the exit status: 0 success, 1 a declared exception (on standard
// error as JSON), 2 bad options or arguments, 3 a bridge failure (the host's system
// exception, local or the peer's).
int runCallCommand(int argc, char** argv);

// The command's options, one line each, for zoahost call --help.
std::string callCommandHelp();

}  // namespace zoahost
