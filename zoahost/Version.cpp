#include "Version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "zoahost/PrintableText.h"

namespace zoahost {

namespace {

// What Frame/BridgeExport.cpp's note begins with; the note ends at its NUL.
constexpr char kNotePrefix[] = "ZOA bridge version: ";
// A note is a short line; a longer run is no note.
constexpr size_t kNoteLimit = 200;

// The note's text after its prefix; empty with *error set when there is none.
std::string versionNote(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream read;
  if (!in || !(read << in.rdbuf())) {
    *error = "cannot read " + printable(path) + ": " + std::strerror(errno);
    return std::string();
  }
  const std::string bytes = read.str();
  const size_t at = bytes.find(kNotePrefix);
  if (at != std::string::npos) {
    const size_t start = at + sizeof kNotePrefix - 1;
    const size_t end = bytes.find('\0', start);
    if (end != std::string::npos && end - start <= kNoteLimit) return bytes.substr(start, end - start);
  }
  *error = printable(path) + " carries no version note (not a bridge of this package?)";
  return std::string();
}

}  // namespace

bool printVersion(const std::string& bridgePath) {
  std::printf("zoahost %s\n", ZOA_PACKAGE_VERSION);
  std::string error;
  const std::string note = versionNote(bridgePath, &error);
  if (note.empty()) {
    std::printf("bridge: %s\n", error.c_str());
    return false;
  }
  std::printf("bridge %s (%s)\n", printable(note).c_str(), printable(bridgePath).c_str());
  return true;
}

}  // namespace zoahost
