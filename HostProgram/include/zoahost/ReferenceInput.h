#pragma once
// "A reference text, or a file whose first line holds one": how zoahost call and describe,
// call_calculator and hub_listener take the reference of the object they work on. One set
// of rules for all of them:
//   - an argument that contains "__Thrift__" is the text itself; any other names a file;
//   - of a file only the first line is read, and only as far as the bridge's bound
//     (16384 bytes): a longer line is taken far enough for the bridge to refuse it by
//     its length, so that a large file costs no more than that;
//   - a line end's carriage return and trailing blanks and tabs are not part of the text;
//   - a file that cannot be read, or whose first line holds no "__Thrift__", gives no text.
// The text is then read by the bridge's own reader (Client/ReferenceText), the one the
// proxy factory uses: `reference` tells whether the bridge takes it, and if not why (not
// of the form, over the 16384 bytes, over the 64 attributes). A program that hands the
// text to the bridge lets the bridge refuse it, so that it sees what any host sees; one
// that only reads it (describe) refuses it itself. Pure functions of the file system;
// thread-safe.
#include <string>

#include "Client/ReferenceText.h"

namespace zoahost {

struct ReferenceInput {
  // The text; empty when none was read.
  std::string text;
  // What the bridge's reader makes of the text.
  ZOA::Framework::Remoting::ThriftRpc::ReferenceText reference;
  // Why no text was read ("cannot read the reference file F: <why>", "the first line of F
  // is not a reference text"); empty when one was.
  std::string error;

  bool read() const { return error.empty(); }
};

// The text itself, or the first line of the file it names (the rules above).
ReferenceInput readReference(const std::string& textOrFile);

// The first line of `file`, whatever its name holds.
ReferenceInput readReferenceFile(const std::string& file);

}  // namespace zoahost
