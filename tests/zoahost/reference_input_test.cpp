// The one reader of "a reference text, or a file whose first line holds one" that zoahost
// call and describe and the demo programs share: which argument is a text and which a
// file, what is taken of a file, and what the bridge's own reader then says of the text.
#include "zoahost/ReferenceInput.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/ScratchDir.h"

namespace {

using Fault = ZOA::Framework::Remoting::ThriftRpc::ReferenceText::Fault;
using zoahost::readReference;
using zoahost::readReferenceFile;
using zoahost::ReferenceInput;
using zoatest::ScratchDir;

constexpr const char* kText = "4711 94412057314096__Thrift__127.0.0.1:32768-000055DE3C1F8E10/sec:U/";

TEST(ReferenceInput, ATextIsTakenAsItIsAndAnyOtherArgumentNamesAFile) {
  ScratchDir scratch;
  const std::string head = "12 34__Thrift__127.0.0.1:1-K/";
  const std::string longLine = head + "pad:" + std::string(1 << 20, 'x') + "/";
  struct Case {
    const char* what;
    std::string argument;
    std::string text;   // what is read; empty: nothing
    std::string error;  // why nothing was read
    Fault fault;        // the bridge's reader's verdict on the text
  } cases[] = {
      {"a text", kText, kText, "", Fault::kNone},
      {"a text with a carriage return and blanks after it", std::string(kText) + " \t\r", kText, "", Fault::kNone},
      {"a text the bridge will refuse is still a text", "12 34__Thrift__nowhere", "12 34__Thrift__nowhere", "",
       Fault::kMalformed},
      {"a file's first line", scratch.file("calc.ref", std::string(kText) + "\r\nsecond line\n"), kText, "",
       Fault::kNone},
      {"a file without a line end", scratch.file("bare.ref", kText), kText, "", Fault::kNone},
      {"a missing file", scratch.file("missing.ref"), "",
       "cannot read the reference file " + scratch.file("missing.ref") + ": No such file or directory",
       Fault::kMalformed},
      {"an empty file", scratch.file("empty.ref", "\n"), "",
       "the first line of " + scratch.file("empty.ref") + " is not a reference text", Fault::kMalformed},
      {"a file whose first line is no reference text", scratch.file("other.ref", "hello\n" + std::string(kText)),
       "", "the first line of " + scratch.file("other.ref") + " is not a reference text", Fault::kMalformed},
      // Read only as far as the bound and one byte more: enough for the bridge's reader
      // to refuse it by its length.
      {"a first line of a MiB", scratch.file("long.ref", longLine + "\n"), longLine.substr(0, 16385), "",
       Fault::kTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ReferenceInput input = readReference(c.argument);
    EXPECT_EQ(input.error, c.error);
    EXPECT_EQ(input.read(), c.error.empty());
    EXPECT_EQ(input.text, c.text);
    if (input.read()) {
      EXPECT_EQ(input.reference.fault, c.fault) << input.reference.faultText();
    }
  }
}

TEST(ReferenceInput, AReferenceFileIsAFileWhateverItsNameHolds) {
  ScratchDir scratch;
  const std::string named = scratch.file("a__Thrift__b.ref", std::string(kText) + "\n");
  const ReferenceInput fromFile = readReferenceFile(named);
  EXPECT_TRUE(fromFile.read()) << fromFile.error;
  EXPECT_EQ(fromFile.text, kText);
  EXPECT_TRUE(fromFile.reference.ok);
  EXPECT_EQ(fromFile.reference.pid, 4711);
  EXPECT_EQ(fromFile.reference.porText, "127.0.0.1:32768-000055DE3C1F8E10/sec:U/");
  // As a REF-OR-FILE argument the same name is a text, as the rules say.
  EXPECT_EQ(readReference(named).text, named);
}

}  // namespace
