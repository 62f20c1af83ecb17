#pragma once
// Where zoahost and the demo programs load the bridge from when --bridge is not
// given: ZOA_DEFAULT_BRIDGE, a path relative to the folder of the running program. The
// build tree lays out bin/ and lib/ as an installation does, so the same relative path
// finds the bridge built beside a program in the build tree and the one installed beside
// it after `cmake --install`, whatever the prefix. An absolute ZOA_DEFAULT_BRIDGE is used
// as it stands. Header-only, shared by the three programs.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zoahost {

inline std::string defaultBridge() {
  const std::string relative = ZOA_DEFAULT_BRIDGE;
  if (!relative.empty() && relative[0] == '/') return relative;
  // /proc/self/exe names the program itself, links resolved, wherever it was started from.
  std::vector<char> buffer(4096);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return relative;
  const std::string program(buffer.data(), static_cast<size_t>(length));
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos) return relative;
  const std::string path = program.substr(0, slash) + "/" + relative;
  // Shown in the programs' reports: without the "bin/.." when the file is there.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  const std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace zoahost
