#pragma once
// `zoahost interface NAME [--types FILE.xml]... [--json]`: what a loaded interface offers,
// from the type XML alone (no bridge, no server): its methods by index, each with its
// parameters' directions and types and its return type, and the exception classes its
// calls may raise. The type XML declares no exceptions per method, so what any method
// may raise is listed once: the exception classes of the document that defines the
// interface, and the host's system exception, which stands for every failure of the
// bridge. As a table, or as one JSON object.
#include <string>

namespace zoahost {

class InterfaceCommand {
 public:
  static constexpr int kExitOk = 0;
  static constexpr int kExitUsage = 2;  // bad options, type files, an unknown interface

  // `argv` is zoahost's whole command line.
  static int run(int argc, char** argv);
  static const char* help();

  InterfaceCommand() = delete;
};

}  // namespace zoahost
