// Writes the seed corpus of the marshal fuzzer: one file per case, its selector byte
// followed by the encoding of a typical value, and the raw seeds as they stand.
#include <cstdio>
#include <string>

#include "FuzzCases.h"
#include "SeedFile.h"
#include "Marshal/BlobWriter.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  marshal_fuzz::FuzzSetup& s = marshal_fuzz::setup();
  for (size_t i = 0; i < s.cases.size(); ++i) {
    marshal_fuzz::OwnedValue value(s.types[i]);
    s.cases[i].seed(value);
    ZOA::Framework::Remoting::ThriftRpc::BlobWriter writer(&s.bridge);
    writer.write(s.types[i], value.get());
    const std::string bytes = std::string(1, static_cast<char>(i)) + writer.bytes();
    if (!fuzz_seeds::writeSeedFile(std::string(argv[1]) + "/seed-" + std::to_string(i), bytes)) return 1;
  }
  for (size_t i = 0; i < s.rawSeeds.size(); ++i) {
    const std::string bytes = std::string(1, static_cast<char>(s.rawSeeds[i].selector)) +
                              s.rawSeeds[i].blob;
    if (!fuzz_seeds::writeSeedFile(std::string(argv[1]) + "/raw-" + std::to_string(i), bytes)) return 1;
  }
  return 0;
}
