/*
 * Reads environment variables, whole or split at colons; an unset variable reads as empty.
 */
#include "ZOA/ZOAEnv.h"

#include <cstdlib>

namespace ZOA {

std::string getZOAEnvValue_20_0(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

std::vector<std::string> getZOAEnv_20_0(const std::string& name) {
  std::vector<std::string> entries;
  const std::string value = getZOAEnvValue_20_0(name);
  size_t start = 0;
  while (start <= value.size()) {
    size_t colon = value.find(':', start);
    if (colon == std::string::npos) colon = value.size();
    if (colon > start) entries.push_back(value.substr(start, colon - start));
    // For "a::b" the entries are a and b: the empty one is skipped, and start ends at 5, past size
    // 4.
    start = colon + 1;
  }
  return entries;
}

}  // namespace ZOA
