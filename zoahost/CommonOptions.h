#pragma once
// The options that zoahost's commands share: the bridge to load, this process's kernel
// id, the resource directory of the kwe identity (init, serve, call; describe takes
// --resource for the certificate it trusts) and proxy optimisation (init, serve). Each
// command reads its own words and hands the shared ones here.
#include <cstdint>
#include <string>

#include "zoahost/CommandLine.h"

namespace zoahost {

struct CommonOptions {
  std::string bridge;
  uint32_t kernelId = 1;
  std::string resource;
  bool proxyOptimization = false;
};

// The default bridge, and `kernelId` for this command (serve's objects live in kernel 1,
// a caller's in 2).
CommonOptions defaultOptions(uint32_t kernelId);

// Takes `word` (just read from `words`) and its value when it is one of the shared
// options (--proxy-optimization only with `proxyOptimization`); false for any other
// word. UsageError for a value that is missing or bad, and for a resource directory
// that holds no kwe identity.
bool takeCommonOption(const std::string& word, CommandLine& words, CommonOptions* options, bool proxyOptimization);

// Why the resource directory (colon-separated directories, as "Resource") cannot serve
// the kwe transport: "DIR has no certificates folder (...)" or "DIR/certificates holds no
// kwe_public_cert.pem"; empty when it can. Read where the bridge reads it: the first
// directory with a certificates folder is the one that serves.
std::string resourceFault(const std::string& resource);

// The lines of --help for the shared options, with the command's default kernel id.
std::string commonOptionsHelp(uint32_t defaultKernelId);

}  // namespace zoahost
