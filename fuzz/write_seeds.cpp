// Writes the seed corpus of the marshal fuzzer: one file per case, its selector byte
// followed by the encoding of a typical value, and the raw seeds as they stand.
#include <cstdio>
#include <string>

#include "FuzzCases.h"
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
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(out);
  }
  for (size_t i = 0; i < s.rawSeeds.size(); ++i) {
    const std::string bytes = std::string(1, static_cast<char>(s.rawSeeds[i].selector)) +
                              s.rawSeeds[i].blob;
    const std::string path = std::string(argv[1]) + "/raw-" + std::to_string(i);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    std::fclose(out);
  }
  return 0;
}
