/*
 * Tells a reference text from a file name by the separator alone and gives a ReferenceInput either
 * way: withText fills in the text and its parsed form, failed only the error.
 */
#include "zoahost/ReferenceInput.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace zoahost {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

namespace {

bool holdsSeparator(const std::string& text) { return text.find(thr::ReferenceText::kSeparator) != std::string::npos; }

// A line read from a file written elsewhere may end in "\r", or in blanks.
void trimEnd(std::string* text) {
  while (!text->empty() && (text->back() == '\r' || text->back() == ' ' || text->back() == '\t')) text->pop_back();
}

// Parsing comes before the move, which leaves the string without its contents.
ReferenceInput withText(std::string text) {
  ReferenceInput input;
  trimEnd(&text);
  input.reference = thr::ReferenceText::parse(text);
  input.text = std::move(text);
  return input;
}

ReferenceInput failed(std::string error) {
  ReferenceInput input;
  input.error = std::move(error);
  return input;
}

}  // namespace

ReferenceInput readReference(const std::string& textOrFile) {
  // A text with the separator is not tried as a file name, even if such a file exists.
  return holdsSeparator(textOrFile) ? withText(textOrFile) : readReferenceFile(textOrFile);
}

ReferenceInput readReferenceFile(const std::string& file) {
  std::ifstream in(file);
  if (!in) return failed("cannot read the reference file " + file + ": " + std::strerror(errno));
  std::string line = thr::ReferenceText::firstLine(in);
  // An empty first line ends here too.
  if (!holdsSeparator(line)) return failed("the first line of " + file + " is not a reference text");
  return withText(std::move(line));
}

}  // namespace zoahost
