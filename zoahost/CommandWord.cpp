/*
 * Scans the command line once for the command, using takesValue to jump over option values, so
 * that --bridge x.so call yields call, not x.so; a bare -- ends the search with nothing found.
 */
#include "CommandWord.h"

namespace zoahost {

bool takesValue(const std::string& option) {
  for (const char* name : {"--bridge", "--kernel-id", "--resource", "--types", "--export", "--ref-file", "--block",
                           "--interface", "--repeat", "--timeout", "--cert-dir"}) {
    if (option == name) return true;
  }
  return false;
}

std::string commandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return std::string();
    if (takesValue(word)) {
      ++i;
    } else if (word.empty() || word[0] != '-') {
      return word;
    }
  }
  return std::string();
}

}  // namespace zoahost
