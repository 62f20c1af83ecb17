// Crafted inputs fed to each program as a user or a script might hand them in: JSON
// nested far deeper than the mapping allows, as an argument and as a --json-lines line;
// ill-formed UTF-8 in a JSON text and in a reference text; terminal control sequences in
// reference texts, option words and names. Every program ends with its status and a
// message; none crashes, and nothing it writes holds a control character or ill-formed
// UTF-8. JSON nested 60,000 levels deep once overflowed zoahost call's stack while the
// error message quoted it, and describe --json aborted on a reference text that was not
// UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/RegistryTestSupport.h"
#include "support/ClosedPort.h"
#include "support/HostProcess.h"
#include "support/ScratchDir.h"
#include "support/TextLines.h"
#include "zoahost/ChildProcess.h"
#include "zoahost/PrintableText.h"

namespace {

using zoatest::HostProcess;
using zoatest::ScratchDir;

std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The first character a program must not print: a control character other than the line
// end, or a byte of ill-formed UTF-8; empty when there is none.
std::string unprintable(const std::string& output) {
  if (!zoahost::isWellFormedUtf8(output)) return "ill-formed UTF-8";
  for (const unsigned char c : output) {
    if ((c < 0x20 && c != '\n') || c == 0x7f) return "control character " + std::to_string(c);
  }
  return std::string();
}

using zoatest::hasLine;

TEST(HostileInput, EveryProgramRefusesCraftedInputWithAMessage) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const zoatest::ClosedPort nobody;
  const std::string head = "4242 1__Thrift__127.0.0.1:" + std::to_string(nobody.port()) + "-0000000000000001/";
  const std::string ref = head + "kid:0x0000002a/name:tbs_u/pid:04242/sec:U/sst:000000000001/";
  const std::string escape = "\x1b[2J\x1b]0;title\x07";
  const std::string escaped = "\\x1b[2J\\x1b]0;title\\x07";
  const std::vector<std::string> add = {"call", "--interface", "Demo.ICalculator", ref};
  auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Case {
    const char* what;
    const char* program;  // zoahost unless given
    std::vector<std::string> args;
    int status;
    std::string line;  // a whole line of the output
  } cases[] = {
      {"an argument nested 60,000 levels deep", nullptr, with(add, {"add", nested(60000), "1"}), 2,
       "zoahost: a: nested deeper than 512 levels"},
      {"an argument one level too deep", nullptr, with(add, {"add", nested(513), "1"}), 2,
       "zoahost: a: nested deeper than 512 levels"},
      {"an argument as deep as the mapping goes, quoted in a message", nullptr, with(add, {"sum", nested(512)}), 2,
       "zoahost: values[0]: " + std::string(40, '[') + "... is not a valid Int32 (expected an integer)"},
      {"ill-formed UTF-8 in an argument", nullptr, with(add, {"concat", "\"\xff\xfe\"", "\"b\""}), 2,
       "zoahost: left: invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid "
       "string: ill-formed UTF-8 byte; last read: '\"\xef\xbf\xbd'"},
      {"control characters in an option", nullptr, with(add, {"add", "1", "2", "--" + escape}), 2,
       "zoahost: unknown option '--" + escaped + "' of call"},
      {"control characters in an interface name", nullptr, {"interface", "No." + escape}, 2,
       "zoahost: unknown interface 'No." + escaped + "' (load its definition with --types FILE.xml)"},
      {"control characters in a reference text's attribute", nullptr,
       {"describe", head + "kid:0x0000002a/name:tbs" + escape + "/sec:U/"}, 0, "server           tbs" + escaped},
      {"control characters in a text that is no reference text", nullptr, {"describe", "12 34__Thrift__" + escape}, 2,
       "zoahost describe: not a reference text (expected \"<pid> <address>__Thrift__<addr>:<port>-<key>/"
       "<attribute>:<value>/...\"): 12 34__Thrift__" + escaped},
      {"ill-formed UTF-8 in a reference text, as JSON", nullptr,
       {"describe", "--json", head + "kid:0x0000002a/name:tbs\xc3/sec:U/"}, 0,
       "    \"name\": \"tbs\xef\xbf\xbd\","},
      {"control characters in a demo program's argument", ZOA_CALL_CALCULATOR, {ref, escape}, 2,
       "call_calculator: unexpected argument '" + escaped + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zoahost::ChildProcess child(c.program ? c.program : ZOA_ZOAHOST, c.args);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(c.status, child.wait()) << child.output();
    EXPECT_TRUE(hasLine(child.output(), c.line)) << "missing: " << c.line << "\n" << child.output();
    EXPECT_EQ("", unprintable(child.output())) << child.output();
  }
}

// A --json-lines line is read as a stream comes: each is refused on its own, and the
// next line is still called.
TEST(HostileInput, ADeepLineOfJsonLinesIsRefusedAndTheNextOneCalled) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string refFile = scratch.file("refs.txt");
  HostProcess host({"serve", "--export", "calc", "--ref-file", refFile});
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  const std::string input =
      scratch.file("calls.jsonl", nested(60000) + "\n[\"\xff\", 1]\n[2, 3]\n");
  HostProcess call({"call", "--interface", "Demo.ICalculator", refFile, "add", "--json-lines", "--quiet"}, {}, input,
                   HostProcess::Streams::kSeparate);
  EXPECT_EQ(2, call.wait()) << call.output() << call.errorOutput();
  EXPECT_EQ(
      "{\"error\":\"line: nested deeper than 512 levels\"}\n"
      "{\"error\":\"line[0]: invalid JSON: parse error at line 1, column 3: syntax error while parsing value - invalid "
      "string: ill-formed UTF-8 byte; last read: '\\\"\xef\xbf\xbd'\"}\n"
      "{\"$return\":5}\n",
      call.output());
  EXPECT_EQ("", call.errorOutput());
}

}  // namespace
