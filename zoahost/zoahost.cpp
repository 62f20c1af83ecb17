// zoahost: the package's host program. It configures this process's kernel, loads the
// Thrift bridge the way a kernel does (dlopen and the one exported symbol), calls its
// entry point, and serves, calls or describes objects through it:
//
//   zoahost [options] init          initialise, report, clean up (ServeCommand.h)
//   zoahost [options] serve ...     export the sample components and serve them (ServeCommand.h)
//   zoahost [options] call ...      call a method of a remote object with JSON (CallCommand.h)
//   zoahost describe REF-OR-FILE    what a reference text holds (DescribeCommand.h)
//   zoahost interface NAME          what a loaded interface offers (InterfaceCommand.h)
//   zoahost --version | --help
//
// Options may stand before the command or after it. Standard output carries each
// command's results only; the bridge's lines and the program's notes go to standard
// error unless ZOA_LOG or ZOA_LOG_FILE says otherwise (zoahost/ProgramLog.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "CallCommand.h"
#include "CommandWord.h"
#include "DescribeCommand.h"
#include "InterfaceCommand.h"
#include "ServeCommand.h"
#include "Version.h"
#include "zoahost/CommandLine.h"
#include "zoahost/DefaultBridge.h"
#include "zoahost/PrintableText.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

const char kUsage[] =
    "usage: zoahost [options] <command> [command options]\n"
    "       zoahost <command> --help    the options of one command\n"
    "       zoahost --version           zoahost's version and the bridge's\n"
    "commands:\n"
    "  init       initialise the bridge, report what it set, clean up\n"
    "  serve      initialise the bridge, export objects, print their reference texts, serve until\n"
    "             SIGINT/SIGTERM\n"
    "  call       call a method of a remote object with JSON arguments, print the outputs as JSON\n"
    "  describe   print what a reference text holds; --probe asks its server whether it still\n"
    "             knows the text's key\n"
    "  interface  list the methods and exceptions of a loaded interface, from the type XML\n"
    "Standard output carries the results; the bridge's lines and notes go to standard error\n"
    "(ZOA_LOG=stdout, ZOA_LOG=stderr or ZOA_LOG_FILE=PATH choose otherwise).\n";

// The help of one command, or the overview for any other word.
std::string helpFor(const std::string& command) {
  if (command == "init") return zoahost::ServeCommand::initHelp();
  if (command == "serve") return zoahost::ServeCommand::serveHelp();
  if (command == "call") return zoahost::CallCommand::help();
  if (command == "describe") return zoahost::DescribeCommand::help();
  if (command == "interface") return zoahost::InterfaceCommand::help();
  return kUsage;
}

bool asks(int argc, char** argv, const char* option, const char* shortOption = nullptr) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], option) == 0 || (shortOption && std::strcmp(argv[i], shortOption) == 0)) return true;
  }
  return false;
}

// --version's bridge: the one --bridge names, else the default.
std::string bridgeOf(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--bridge") == 0) return argv[i + 1];
  }
  return zoahost::defaultBridge();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = zoahost::commandWord(argc, argv);
  if (asks(argc, argv, "--help", "-h")) {
    std::fputs(helpFor(command).c_str(), stdout);
    return kExitOk;
  }
  if (command.empty() && asks(argc, argv, "--version")) {
    return zoahost::printVersion(bridgeOf(argc, argv)) ? kExitOk : kExitFailed;
  }
  if (command == "init" || command == "serve") return zoahost::ServeCommand::run(command, argc, argv);
  if (command == "call") return zoahost::CallCommand::run(argc, argv);
  if (command == "describe") return zoahost::DescribeCommand::run(argc, argv);
  if (command == "interface") return zoahost::InterfaceCommand::run(argc, argv);
  const zoahost::UsageError error{command.empty() ? "no command given"
                                                  : "unknown command '" + zoahost::printable(command) + "'"};
  return zoahost::reportUsageError("zoahost", error, "zoahost --help");
}
