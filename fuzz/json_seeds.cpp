// Writes the seed corpus of the JSON fuzzer: one file per seed document, its type's
// selector byte followed by the text.
#include <cstdio>
#include <string>

#include "JsonFuzzCases.h"
#include "SeedFile.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::vector<json_fuzz::Seed> seeds = json_fuzz::seeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string bytes = std::string(1, static_cast<char>(seeds[i].type)) + seeds[i].json;
    if (!fuzz_seeds::writeSeedFile(std::string(argv[1]) + "/seed-" + std::to_string(i), bytes)) return 1;
  }
  return 0;
}
