#pragma once
// One file of a fuzzer's seed corpus, for the programs that write the corpora.
#include <cstdio>
#include <string>

namespace fuzz_seeds {

// Writes `bytes` to `path`; false, with the reason on standard error, when it cannot.
inline bool writeSeedFile(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  const bool written = out != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (out != nullptr && std::fclose(out) != 0) return false;
  if (!written) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return written;
}

}  // namespace fuzz_seeds
