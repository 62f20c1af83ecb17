#pragma once
// The command line of the demo programs (call_calculator, hub_listener): one reference,
// given as the argument (a reference text, or a file whose first line holds one) or as
// --ref-file FILE, and the bridge to load and this process's kernel id. Header-only (the
// reference comes through ZOAReferenceInput), shared with zoahost for the kernel id.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zoahost/ReferenceInput.h"

namespace zoahost {

// "0x"-hexadecimal or decimal, unsigned 32 bits, nothing else.
inline bool parseKernelId(const std::string& text, uint32_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

struct ClientOptions {
  std::string bridge;
  uint32_t kernelId = 0;
  std::string referenceOrFile;  // the argument: a reference text, or a file holding one
  std::string refFile;
};

// Parses the command line; --help prints `usage` and exits 0, bad usage prints
// "<program>: <message>" and `usage` on standard error and exits 2.
inline ClientOptions parseClientOptions(int argc, char** argv, const char* program, const char* usage,
                                        const std::string& defaultBridge, uint32_t defaultKernelId) {
  auto usageError = [&](const std::string& message) {
    std::fprintf(stderr, "%s: %s\n%s", program, message.c_str(), usage);
    std::exit(2);
  };
  ClientOptions options;
  options.bridge = defaultBridge;
  options.kernelId = defaultKernelId;
  bool haveText = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) usageError(std::string("option ") + name + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      std::exit(0);
    } else if (arg == "--bridge") {
      options.bridge = value("--bridge");
      if (options.bridge.empty()) usageError("option --bridge needs a path");
    } else if (arg == "--kernel-id") {
      const std::string text = value("--kernel-id");
      if (!parseKernelId(text, &options.kernelId)) {
        usageError("bad kernel id '" + text + "' (expected an unsigned 32-bit number)");
      }
    } else if (arg == "--ref-file") {
      options.refFile = value("--ref-file");
      if (options.refFile.empty()) usageError("option --ref-file needs a file");
    } else if (!arg.empty() && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else if (!haveText) {
      options.referenceOrFile = arg;
      haveText = true;
    } else {
      usageError("unexpected argument '" + arg + "'");
    }
  }
  if (haveText == !options.refFile.empty()) usageError("give either a reference text or --ref-file FILE");
  return options;
}

// The reference: the argument (a text, or a file holding one), or the reference file's
// first line.
inline ReferenceInput referenceOf(const ClientOptions& options) {
  return options.refFile.empty() ? readReference(options.referenceOrFile) : readReferenceFile(options.refFile);
}

}  // namespace zoahost
