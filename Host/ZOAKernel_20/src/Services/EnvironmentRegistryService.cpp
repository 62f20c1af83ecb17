/*
 * Reads pairs of implementation and interface names from a file and from an environment variable,
 * checks them, and keeps them for callers to fetch. fromEnvironment drives the path: parsePairFile
 * reads the file and passes its text to parsePairText, parsePairList takes the variable, and
 * setSecureNamePairs stores the joined result. Names go through checkName before they are stored.
 * Parsing works on locals; m_mutex guards just the stored list, which is replaced as a whole.
 */
#include "ZOA/Services/EnvironmentRegistryService.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

#include "ZOA/HostResultCodes.h"
#include "ZOA/ZOAEnv.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

namespace {

constexpr size_t kMaxNameLength = 256;
constexpr off_t kMaxFileSize = 1 << 20;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Printable form of outside text for error messages: control bytes and bytes above
// 0x7e become "\xNN", and the text is cut after 80 characters.
std::string quoted(const std::string& text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "'";
  size_t n = 0;
  for (unsigned char c : text) {
    if (++n > 80) {
      out += "...";
      break;
    }
    if (c >= 0x20 && c <= 0x7e) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out + "'";
}

[[noreturn]] void configError(const std::string& text) {
  raiseSystemException(HostCodes::kConfigurationError, text);
}

// "Impl:Intf" into a checked pair.
EnvironmentRegistryService::NamePair splitColonPair(const std::string& entry, const std::string& where) {
  size_t colon = entry.find(':');
  // Exactly one colon is accepted: "A:B" splits, while "A" and "A:B:C" raise. An empty side, as in
  // ":B", passes here and is refused by checkName.
  if (colon == std::string::npos || entry.find(':', colon + 1) != std::string::npos) {
    configError(where + ": " + quoted(entry) + " is not of the form implementation:interface");
  }
  EnvironmentRegistryService::NamePair pair(entry.substr(0, colon), entry.substr(colon + 1));
  EnvironmentRegistryService::checkName(pair.first, where);
  EnvironmentRegistryService::checkName(pair.second, where);
  return pair;
}

}  // namespace

void EnvironmentRegistryService::checkName(const std::string& name, const std::string& where) {
  if (name == "*") return;
  bool ok = !name.empty() && name.size() <= kMaxNameLength;
  for (char c : name) {
    if (!ok) break;
    // Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the
    // lower bound, as positive ones the upper.
    ok = c > 0x20 && c < 0x7f && c != ':' && c != ',' && c != '#' && c != '*';
  }
  if (!ok) {
    configError(where + ": invalid name " + quoted(name) +
                " (expected '*' or 1 to 256 printable characters without blanks, ':', ',', '#' or '*')");
  }
}

std::vector<EnvironmentRegistryService::NamePair> EnvironmentRegistryService::parsePairList(
    const std::string& text, const std::string& origin) {
  std::vector<NamePair> pairs;
  size_t start = 0;
  int entryNumber = 0;
  // The <= lets the loop run once more at text.size() after a trailing comma; that entry is empty
  // and skipped. The last entry sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = trim(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    // Only non-empty entries are numbered, so in "A:B,,C" the error names entry 2.
    ++entryNumber;
    pairs.push_back(splitColonPair(entry, origin + ", entry " + std::to_string(entryNumber)));
  }
  return pairs;
}

std::vector<EnvironmentRegistryService::NamePair> EnvironmentRegistryService::parsePairText(
    const std::string& text, const std::string& origin) {
  std::vector<NamePair> pairs;
  size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Lines are counted before comments and blank lines are dropped, so the number in an error
    // matches the file.
    ++lineNumber;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    // Trimming also removes the carriage return of a CRLF line, which checkName would otherwise
    // refuse.
    line = trim(line);
    if (line.empty()) continue;
    std::string where = origin + ":" + std::to_string(lineNumber);
    size_t blank = line.find_first_of(" \t");
    if (blank == std::string::npos) {
      pairs.push_back(splitColonPair(line, where));
      continue;
    }
    std::string first = line.substr(0, blank);
    // Several blanks between the two names are allowed, since the rest is trimmed; a blank left
    // inside it means a third name.
    std::string second = trim(line.substr(blank));
    if (second.find_first_of(" \t") != std::string::npos) {
      configError(where + ": " + quoted(line) + " has more than two names (expected 'implementation interface')");
    }
    checkName(first, where);
    checkName(second, where);
    pairs.emplace_back(first, second);
  }
  return pairs;
}

std::vector<EnvironmentRegistryService::NamePair> EnvironmentRegistryService::parsePairFile(
    const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    configError("secure name pairs file " + quoted(path) + ": " + std::strerror(errno));
  }
  // Checked before opening, because opening a FIFO for reading could block until a writer appears.
  if (!S_ISREG(st.st_mode)) configError("secure name pairs file " + quoted(path) + " is not a regular file");
  if (st.st_size > kMaxFileSize) {
    configError("secure name pairs file " + quoted(path) + " is larger than 1 MiB");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) configError("secure name pairs file " + quoted(path) + ": cannot be opened");
  std::string text;
  text.resize(static_cast<size_t>(st.st_size));
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  // The file may have changed since stat; what was read is what counts, and no more
  // than the limit is ever taken.
  text.resize(static_cast<size_t>(in.gcount()));
  // A file that shrank sets eofbit and failbit but not badbit, so a short read passes and just a
  // real read error raises.
  if (in.bad()) configError("secure name pairs file " + quoted(path) + ": read error");
  return parsePairText(text, path);
}

CountedRef<EnvironmentRegistryService> EnvironmentRegistryService::fromEnvironment() {
  std::vector<NamePair> pairs;
  std::string file = getZOAEnvValue_20_0("ZOA_SECURE_NAME_PAIRS_FILE");
  if (!file.empty()) pairs = parsePairFile(file);
  std::string list = getZOAEnvValue_20_0("ZOA_SECURE_NAME_PAIRS");
  if (!list.empty()) {
    std::vector<NamePair> more = parsePairList(list, "ZOA_SECURE_NAME_PAIRS");
    // Pairs from the file come first, then those of the variable; duplicates are kept.
    pairs.insert(pairs.end(), more.begin(), more.end());
  }
  CountedRef<EnvironmentRegistryService> service = makeService<EnvironmentRegistryService>();
  service->setSecureNamePairs(std::move(pairs));
  return service;
}

void EnvironmentRegistryService::setSecureNamePairs(std::vector<NamePair> pairs) {
  for (size_t i = 0; i < pairs.size(); ++i) {
    // checkName raises kConfigurationError; here the pairs are an argument, so the same text is
    // raised again as kInvalidArgument.
    try {
      std::string where = "setSecureNamePairs, pair " + std::to_string(i + 1);
      checkName(pairs[i].first, where);
      checkName(pairs[i].second, where);
    } catch (const ZOASystemException_20& e) {
      raiseSystemException(HostCodes::kInvalidArgument, e.getText());
    }
  }
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  // The pairs have all passed the check by now, so a bad one leaves the old list in force. The old
  // list ends up in the parameter and is freed after the unlock.
  m_pairs.swap(pairs);
}

std::vector<EnvironmentRegistryService::NamePair> EnvironmentRegistryService::getSecureNamePairs() {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  return m_pairs;
}

}  // namespace ZOA
