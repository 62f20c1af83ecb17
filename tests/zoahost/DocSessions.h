#pragma once
// The sessions of the README and of docs/: commands and what they print, each a fenced
// block right after a line "<!-- session: NAME -->":
//   $ COMMAND          a command, run by the shell; what follows, up to the next "$ "
//   OUTPUT...          line, is its standard output and error as a terminal shows them
//                      (each stream in its order; between the two the order is free)
//   $ COMMAND &        a server, run in the background: the session goes on once it
//                      has printed "ready" (the lines shown under it are its output up to
//                      then), and it is stopped at the session's end
// In the output, <pid>, <address> (decimal), <hex> (0x-hexadecimal), <ip>, <port>,
// <key>, <stamp> and <dir> stand for what differs from run to run, and a line "..."
// for any number of lines. Thrift's own notes ("Thrift: ... Could not bind to port N":
// a caller's servers look for free ports too) are not shown, since their number depends
// on the ports taken. A fenced block with a "$ " line that is not so marked is an error.
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zoatest {

struct SessionStep {
  std::string command;
  bool background = false;
  std::vector<std::string> expected;
};

struct DocSession {
  std::string name;
  size_t line = 0;  // of the block's first line in the document, from 1
  std::vector<SessionStep> steps;
};

struct DocSessions {
  std::vector<DocSession> sessions;
  std::vector<std::string> errors;  // unmarked sessions, marked blocks that are none
};

inline std::string trimmedEnd(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  return text;
}

inline DocSessions docSessions(const std::string& path) {
  DocSessions found;
  std::ifstream in(path);
  if (!in) {
    found.errors.push_back("cannot read " + path);
    return found;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(trimmedEnd(line));
  const std::string marker = "<!-- session: ";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) continue;
    const size_t open = i;
    size_t close = open + 1;
    while (close < lines.size() && lines[close].rfind("```", 0) != 0) ++close;
    i = close;
    std::string name;
    for (size_t before = open; before > 0;) {
      const std::string& previous = lines[--before];
      if (previous.empty()) continue;
      if (previous.rfind(marker, 0) == 0 && previous.size() > marker.size() + 4 &&
          previous.compare(previous.size() - 4, 4, " -->") == 0) {
        name = previous.substr(marker.size(), previous.size() - marker.size() - 4);
      }
      break;
    }
    DocSession session;
    session.name = name;
    session.line = open + 2;
    bool stray = false;
    for (size_t at = open + 1; at < close; ++at) {
      const std::string& line = lines[at];
      if (line.rfind("$ ", 0) == 0) {
        SessionStep step;
        step.command = line.substr(2);
        if (step.command.size() > 2 && step.command.compare(step.command.size() - 2, 2, " &") == 0) {
          step.background = true;
          step.command.resize(step.command.size() - 2);
        }
        session.steps.push_back(step);
      } else if (session.steps.empty()) {
        stray = stray || !line.empty();
      } else {
        session.steps.back().expected.push_back(line);
      }
    }
    const std::string where = path + ":" + std::to_string(session.line);
    if (name.empty()) {
      if (!session.steps.empty()) found.errors.push_back(where + ": a session without a <!-- session: NAME --> mark");
      continue;
    }
    if (session.steps.empty() || stray) {
      found.errors.push_back(where + ": session " + name + " does not begin with a \"$ \" command");
      continue;
    }
    found.sessions.push_back(session);
  }
  return found;
}

// What a placeholder of the output stands for: the shortest and longest runs of
// characters it takes (of `chars`, after a fixed `prefix`).
struct Placeholder {
  const char* name;
  const char* prefix;
  const char* chars;
  size_t least;
  size_t most;
};

inline const std::vector<Placeholder>& placeholders() {
  static const std::string kAnyButBlank = [] {
    std::string chars;
    for (int c = 33; c < 127; ++c) chars += static_cast<char>(c);
    return chars;
  }();
  static const std::vector<Placeholder> kPlaceholders = {
      {"<pid>", "", "0123456789", 1, 20},          {"<address>", "", "0123456789", 1, 20},
      {"<hex>", "0x", "0123456789abcdef", 1, 16},  {"<ip>", "", "0123456789.", 7, 15},
      {"<port>", "", "0123456789", 1, 5},          {"<key>", "", "0123456789ABCDEF", 16, 16},
      {"<stamp>", "", "0123456789", 12, 12},       {"<dir>", "/", kAnyButBlank.c_str(), 0, 4096},
  };
  return kPlaceholders;
}

// Whether `actual` from `a` on is what `expected` from `e` on shows, placeholders and all.
inline bool lineMatches(const std::string& expected, const std::string& actual, size_t e = 0, size_t a = 0) {
  if (e == expected.size()) return a == actual.size();
  for (const Placeholder& p : placeholders()) {
    const std::string name = p.name;
    if (expected.compare(e, name.size(), name) != 0) continue;
    const std::string prefix = p.prefix;
    if (actual.compare(a, prefix.size(), prefix) != 0) return false;
    const size_t start = a + prefix.size();
    const std::string chars = p.chars;
    size_t run = 0;
    while (start + run < actual.size() && run < p.most && chars.find(actual[start + run]) != std::string::npos) ++run;
    for (size_t take = run + 1; take-- > p.least;) {
      if (lineMatches(expected, actual, e + name.size(), start + take)) return true;
    }
    return false;
  }
  return a < actual.size() && expected[e] == actual[a] && lineMatches(expected, actual, e + 1, a + 1);
}

// The lines of a text, without their ends.
inline std::vector<std::string> readLinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines a session compares: Thrift's notes dropped, line ends and trailing blanks
// trimmed.
inline std::vector<std::string> comparedOutput(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Thrift: ", 0) == 0) continue;
    lines.push_back(trimmedEnd(line));
  }
  return lines;
}

// Whether the two streams a command wrote, `out` and `err`, are what `expected` shows:
// every line of each stream in its order, interleaved in any way (a terminal shows the
// two streams as they come), "..." lines standing for any lines of either.
class OutputMatch {
 public:
  OutputMatch(const std::vector<std::string>& expected, const std::vector<std::string>& out,
              const std::vector<std::string>& err)
      : m_expected(expected), m_out(out), m_err(err) {}

  bool matches() { return from(0, 0, 0); }

 private:
  bool from(size_t e, size_t a, size_t b) {
    const size_t key = (e * (m_out.size() + 1) + a) * (m_err.size() + 1) + b;
    if (m_failed.size() <= key) m_failed.resize(key + 1, false);
    if (m_failed[key]) return false;
    if (lineMatchesFrom(e, a, b)) return true;
    m_failed[key] = true;
    return false;
  }

  bool lineMatchesFrom(size_t e, size_t a, size_t b) {
    if (e == m_expected.size()) return a == m_out.size() && b == m_err.size();
    const std::string& line = m_expected[e];
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, std::string::npos, "...") == 0) {
      // Any number of lines of either stream: the next expected line, or one line more.
      return from(e + 1, a, b) || (a < m_out.size() && from(e, a + 1, b)) || (b < m_err.size() && from(e, a, b + 1));
    }
    return (a < m_out.size() && lineMatches(line, m_out[a]) && from(e + 1, a + 1, b)) ||
           (b < m_err.size() && lineMatches(line, m_err[b]) && from(e + 1, a, b + 1));
  }

  const std::vector<std::string>& m_expected;
  const std::vector<std::string>& m_out;
  const std::vector<std::string>& m_err;
  std::vector<bool> m_failed;  // the states (e, a, b) known not to match
};

inline bool outputMatches(const std::vector<std::string>& expected, const std::vector<std::string>& out,
                          const std::vector<std::string>& err) {
  return OutputMatch(expected, out, err).matches();
}

}  // namespace zoatest
