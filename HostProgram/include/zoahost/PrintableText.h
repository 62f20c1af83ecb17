#pragma once
// Texts that a program prints and that came from outside: the fields of a reference
// text, words of its command line, a peer's texts, a JSON parser's message quoting its
// input. Control characters (all but the tab) are written as \xNN, as the bridge's trace
// lines write them, so that a text handed in cannot move the cursor, clear a terminal or
// forge a line; bytes that are not well-formed UTF-8 become U+FFFD, so that a line stays
// valid text for the terminal and for a script that reads it. Pure functions; thread-safe.
#include <string>

namespace zoahost {

// The text as it can be printed: well-formed UTF-8, control characters escaped.
std::string printable(const std::string& text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD; a well-formed text
// comes back unchanged.
std::string wellFormedUtf8(const std::string& text);

// Whether the text is well-formed UTF-8 (no stray continuation byte, no truncated or
// overlong sequence, no surrogate, nothing above U+10FFFF).
bool isWellFormedUtf8(const std::string& text);

}  // namespace zoahost
