#pragma once
// The lines of a program's or a trace's output, as tests look for them: a line is what
// lies between two line ends (the last one may lack its end).
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zoatest {

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline int countLinesStartingWith(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (const std::string& line : splitLines(text)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Whether `text` holds `line` as a whole line.
inline bool hasLine(const std::string& text, const std::string& line) {
  for (const std::string& l : splitLines(text)) {
    if (l == line) return true;
  }
  return false;
}

// The first line of a file (a reference file, say); empty when there is none.
inline std::string firstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace zoatest
