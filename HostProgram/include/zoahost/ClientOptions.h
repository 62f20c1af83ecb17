#pragma once
// The command line of the demo programs (call_calculator, hub_listener): one reference,
// given as the argument (a reference text, or a file whose first line holds one) or as
// --ref-file FILE, and the bridge to load and this process's kernel id. Header-only (the
// reference comes through the host-program library's compiled part).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zoahost/CommandLine.h"
#include "zoahost/ReferenceInput.h"

namespace zoahost {

struct ClientOptions {
  std::string bridge;
  uint32_t kernelId = 0;
  std::string referenceOrFile;  // the argument: a reference text, or a file holding one
  std::string refFile;
};

// Parses the command line; --help prints `usage` and exits 0, bad usage prints
// "<program>: <message>" and where the help is on standard error and exits 2.
inline ClientOptions parseClientOptions(int argc, char** argv, const char* program, const char* usage,
                                        const std::string& defaultBridge, uint32_t defaultKernelId) {
  ClientOptions options;
  options.bridge = defaultBridge;
  options.kernelId = defaultKernelId;
  try {
    bool haveText = false;
    CommandLine words(argc, argv, 1);
    while (words.more()) {
      const std::string arg = words.next();
      if (arg == "--help" || arg == "-h") {
        std::fputs(usage, stdout);
        std::exit(0);
      } else if (arg == "--bridge") {
        options.bridge = words.value(arg);
      } else if (arg == "--kernel-id") {
        options.kernelId = words.kernelId(arg);
      } else if (arg == "--ref-file") {
        options.refFile = words.value(arg);
      } else if (!arg.empty() && arg[0] == '-') {
        throw UsageError{"unknown option '" + printable(arg) + "'"};
      } else if (!haveText) {
        options.referenceOrFile = arg;
        haveText = true;
      } else {
        throw UsageError{"unexpected argument '" + printable(arg) + "'"};
      }
    }
    if (haveText == !options.refFile.empty()) throw UsageError{"give either a reference text or --ref-file FILE"};
  } catch (const UsageError& e) {
    std::exit(reportUsageError(program, e, std::string(program) + " --help"));
  }
  return options;
}

// The reference: the argument (a text, or a file holding one), or the reference file's
// first line.
inline ReferenceInput referenceOf(const ClientOptions& options) {
  return options.refFile.empty() ? readReference(options.referenceOrFile) : readReferenceFile(options.refFile);
}

}  // namespace zoahost
