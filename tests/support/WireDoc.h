#pragma once
// The byte examples of docs/wire.md: each is a ```hex block right after a line
// "<!-- wire-example: NAME -->", hexadecimal byte pairs separated by blanks and line ends.
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace zoatest {

// NAME -> bytes, for every marked block of the file; an unreadable file gives none.
inline std::map<std::string, std::string> wireDocExamples(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::string marker = "<!-- wire-example: ";
  std::map<std::string, std::string> examples;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    const size_t nameStart = at + marker.size();
    const size_t nameEnd = text.find(" -->", nameStart);
    const size_t open = text.find("```hex\n", nameEnd);
    const size_t close = open == std::string::npos ? open : text.find("```", open + 7);
    if (nameEnd == std::string::npos || close == std::string::npos) break;
    std::string bytes;
    std::istringstream pairs(text.substr(open + 7, close - open - 7));
    for (std::string pair; pairs >> pair;) {
      bytes.push_back(static_cast<char>(std::stoul(pair, nullptr, 16)));
    }
    examples[text.substr(nameStart, nameEnd - nameStart)] = bytes;
  }
  return examples;
}

// "01 02 ..." as the document writes bytes, so that a mismatch reads like the document.
inline std::string toHexForDoc(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string wireDocPath() { return std::string(ZOA_SOURCE_DIR) + "/docs/wire.md"; }

}  // namespace zoatest
