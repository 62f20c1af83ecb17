// The demo's outgoing call: call_calculator, as a child process, calls the calculator
// of a zoahost child through a proxy of its own bridge, and the host's accounts show
// that the proxy gave its remote reference back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "zoahost/ChildProcess.h"
#include "server/RegistryTestSupport.h"
#include "support/ScratchDir.h"
#include "support/TextLines.h"

namespace {

using zoahost::ChildProcess;
using zoatest::ScratchDir;


using zoatest::hasLine;

// The line zoahost serve writes when it has stopped, with its counts back where they
// were before the exports (no proxy kept a reference, no value leaked).
const char kBalancedStop[] =
    "stopped: objectCount=0 liveBlocks=0 (before exports: objectCount=0 liveBlocks=0)";

// A zoahost serving the calculator, with the reference file it wrote.
class CalculatorHost {
 public:
  explicit CalculatorHost(const ScratchDir& scratch)
      : refFile(scratch.file("calc.ref")),
        process(ZOA_ZOAHOST, {"serve", "--export", "calc", "--ref-file", refFile}) {}
  bool ready() { return process.started() && process.waitForLine("ready"); }

  const std::string refFile;
  ChildProcess process;
};

TEST(DemoCall, CallsTheCalculatorThroughAProxyAndGivesItsReferenceBack) {
  ZOA_REQUIRE_NETNS();
  const std::string expected =
      "add(2, 40) = 42\n"
      "divide(17, 5) = 3, remainder 2\n"
      "concat(\"Hello, \", \"world\") = \"Hello, world\"\n"
      "divide(7, 0) raised Demo.CalcError \"division by zero\", operand 7\n"
      "released the proxy, objectCount=0\n"
      "cleanup done\n";
  // The reference from the file, and as the argument, against one host: the text serves
  // any number of runs, since the host holds a reference of its own until it stops (the
  // first run's last release once ended the stub, and the second run failed).
  ScratchDir scratch;
  CalculatorHost host(scratch);
  ASSERT_TRUE(host.ready()) << host.process.output();
  const std::string text = zoatest::firstLineOf(host.refFile);
  ASSERT_NE(text.find("__Thrift__"), std::string::npos) << host.process.output();
  for (const bool fromFile : {true, false}) {
    // Standard output holds the program's results alone; the bridge's lines go to
    // standard error.
    ChildProcess call(ZOA_CALL_CALCULATOR,
                      fromFile ? std::vector<std::string>{"--ref-file", host.refFile} : std::vector<std::string>{text},
                      ChildProcess::Streams::kSeparate);
    ASSERT_TRUE(call.started());
    EXPECT_EQ(call.wait(), 0) << "from file: " << fromFile << "\n" << call.output() << call.errorOutput();
    EXPECT_EQ(expected, call.output()) << "from file: " << fromFile;
  }
  // Each proxy took one remote reference on the calculator's stub and gave it back, and
  // the host gave back its own at the stop: nothing of the export is left.
  EXPECT_EQ(host.process.stop(), 0) << host.process.output();
  EXPECT_TRUE(hasLine(host.process.output(), kBalancedStop)) << host.process.output();
}

TEST(DemoCall, AServerThatHasGoneIsABridgeFailureAndSaysWhy) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  std::string text;
  {
    CalculatorHost host(scratch);
    ASSERT_TRUE(host.ready()) << host.process.output();
    text = zoatest::firstLineOf(host.refFile);
    ASSERT_EQ(host.process.stop(), 0) << host.process.output();
  }
  ChildProcess call(ZOA_CALL_CALCULATOR, {text});
  ASSERT_TRUE(call.started());
  EXPECT_EQ(call.wait(), 1) << call.output();
  EXPECT_TRUE(hasLine(call.output(),
                      "call_calculator: add failed: ZOA.ZOASystemException \"ThriftBridge: Caught unknown "
                      "exception when processing invoke, server might have died\", code 2026000000"))
      << call.output();
  // The gone host's port is free: the caller's own first server may have taken it.
  const size_t why = call.output().find("\ncall_calculator: ", call.output().find("add failed"));
  ASSERT_NE(std::string::npos, why) << call.output();
  const std::string line = call.output().substr(why + 1, call.output().find('\n', why + 1) - why - 1);
  EXPECT_TRUE(line.find("call_calculator: cannot connect to ") == 0 ||
              line.find("call_calculator: the reference leads to this process itself: ") == 0)
      << line;
  EXPECT_TRUE(hasLine(call.output(), "cleanup done")) << call.output();
}

TEST(DemoCall, BadUsageEndsWithStatusTwoBeforeTheBridgeLoads) {
  ScratchDir scratch;
  const std::string empty = scratch.file("empty.ref");
  std::ofstream(empty).close();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "call_calculator: give either a reference text or --ref-file FILE"},
      {{"1 2__Thrift__x", "--ref-file", empty}, "call_calculator: give either a reference text or --ref-file FILE"},
      {{"a", "b"}, "call_calculator: unexpected argument 'b'"},
      {{"--frobnicate"}, "call_calculator: unknown option '--frobnicate'"},
      {{"--kernel-id", "-1", "x"}, "call_calculator: bad kernel id '-1' (expected an unsigned 32-bit number)"},
      {{"--ref-file"}, "call_calculator: option --ref-file needs a value"},
      {{"--ref-file", empty}, "call_calculator: the first line of " + empty + " is not a reference text"},
      {{"--ref-file", scratch.file("missing.ref")},
       "call_calculator: cannot read the reference file " + scratch.file("missing.ref") +
           ": No such file or directory"},
  };
  for (const Case& c : cases) {
    ChildProcess call(ZOA_CALL_CALCULATOR, c.args);
    ASSERT_TRUE(call.started());
    EXPECT_EQ(call.wait(), 2) << c.message << "\n" << call.output();
    EXPECT_TRUE(hasLine(call.output(), c.message)) << call.output();
    EXPECT_EQ(call.output().find("cleanup done"), std::string::npos) << call.output();
    // The message, and for a mistake of the command line where the help is: not the help.
    EXPECT_LE(std::count(call.output().begin(), call.output().end(), '\n'), 2) << call.output();
  }
}

}  // namespace
