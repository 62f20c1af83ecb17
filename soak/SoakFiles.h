#pragma once
// The files through which the soak's driver and workers talk: read whole, and replaced
// whole by a rename, so that a reader polling the file never sees half of a new text.
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zoasoak {

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void writeFileAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
  }
  ::rename(temporary.c_str(), path.c_str());
}

}  // namespace zoasoak
