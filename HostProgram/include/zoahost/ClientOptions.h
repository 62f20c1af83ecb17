#pragma once
// The command line of the demo's calling programs (call_calculator, hub_listener): one
// reference text, given as the argument or as the first line of --ref-file FILE, and the
// bridge to load and this process's kernel id. Header-only, shared with zoahost for the
// kernel id.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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
  std::string referenceText;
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
      options.referenceText = arg;
      haveText = true;
    } else {
      usageError("unexpected argument '" + arg + "'");
    }
  }
  if (haveText == !options.refFile.empty()) usageError("give either a reference text or --ref-file FILE");
  return options;
}

// The reference text: the argument, or the first line of the reference file. Empty with
// *error set when there is none.
inline std::string referenceTextOf(const ClientOptions& options, std::string* error) {
  std::string text = options.referenceText;
  if (!options.refFile.empty()) {
    std::ifstream in(options.refFile);
    if (!in) {
      *error = "cannot read the reference file " + options.refFile + ": " + std::strerror(errno);
      return std::string();
    }
    std::getline(in, text);
  }
  if (text.empty()) *error = "the reference text is empty";
  return text;
}

}  // namespace zoahost
