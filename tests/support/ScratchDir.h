#pragma once
// A scratch directory of the test's own, removed with everything in it, and the lines of
// a file written there.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace zoatest {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zoahost-test-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) != nullptr) m_path = pattern;
  }
  ~ScratchDir() { remove(); }
  // Removes the directory now, for a process that ends without destroying its objects
  // (exit() from a test's fresh copy of the program).
  void remove() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    m_path.clear();
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return m_path; }
  std::string file(const std::string& name, const std::string& content = std::string()) const {
    const std::string path = m_path + "/" + name;
    if (!content.empty()) std::ofstream(path) << content;
    return path;
  }

 private:
  std::string m_path;
};

inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // An unopenable file gives no lines; a last line without a newline still counts.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zoatest
