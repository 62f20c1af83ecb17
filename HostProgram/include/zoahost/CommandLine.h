#pragma once
// The command lines of zoahost and the demo programs, read one word at a time: options
// that take a value, the kernel id, and the usage error that ends a program with its
// message on one line and, on a second, where the help is; not the whole help, which a
// mistyped option would bury. Words quoted in messages go through printable(), so that
// a control character on the command line does not reach the terminal as such.
// Header-only; not thread-safe (one parser, on the main thread).
//
//   zoahost::CommandLine words(argc, argv, 1);
//   while (words.more()) {
//     const std::string word = words.next();
//     if (word == "--bridge") options.bridge = words.value(word);
//     else throw zoahost::UsageError{"unknown option '" + zoahost::printable(word) + "'"};
//   }
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zoahost/PrintableText.h"

namespace zoahost {

// A bad command line: the message, without the program's name.
struct UsageError {
  std::string message;
};

// "0x"-hexadecimal or decimal, unsigned 32 bits, nothing else.
inline bool parseKernelId(const std::string& text, uint32_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

class CommandLine {
 public:
  // The words of argv from `first` on.
  CommandLine(int argc, char** argv, int first) : m_argc(argc), m_argv(argv), m_next(first) {}

  bool more() const { return m_next < m_argc; }
  // The next word; more() must be true.
  std::string next() { return m_argv[m_next++]; }

  // The value of `option`, the word just read: the next word, which must be there and
  // must not be empty.
  std::string value(const std::string& option) {
    if (!more() || m_argv[m_next][0] == '\0') throw UsageError{"option " + option + " needs a value"};
    return next();
  }

  // The value of `option` as a kernel id.
  uint32_t kernelId(const std::string& option) {
    const std::string text = value(option);
    uint32_t id = 0;
    if (!parseKernelId(text, &id)) {
      throw UsageError{"bad kernel id '" + printable(text) + "' (expected an unsigned 32-bit number)"};
    }
    return id;
  }

 private:
  const int m_argc;
  char** const m_argv;
  int m_next;
};

// The usage error on standard error, "<program>: <message>" and then where the help is
// ("<program>: see '<help>'", for instance "zoahost: see 'zoahost call --help'"); the
// status a usage error ends a program with.
constexpr int kExitUsage = 2;
inline int reportUsageError(const std::string& program, const UsageError& error, const std::string& help) {
  std::fprintf(stderr, "%s: %s\n%s: see '%s'\n", program.c_str(), error.message.c_str(), program.c_str(),
               help.c_str());
  return kExitUsage;
}

}  // namespace zoahost
