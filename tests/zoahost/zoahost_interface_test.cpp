// zoahost interface as a child process: an interface's methods, their parameters'
// directions and types and the exceptions its calls may raise, from the type XML alone
// (no server), as a table and as JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/HostProcess.h"
#include "support/ScratchDir.h"

namespace {

using zoatest::HostProcess;
using zoatest::ScratchDir;

// Runs the program once per query and compares its exit status and its whole text, so the wording,
// spacing and order of the table are fixed here too. Each test hands run the arguments, and run
// gives back an Outcome once the child has ended. One test asks for an interface without naming a
// type file; the other loads a type file it has just written, then tries two command lines that
// must fail.
struct Outcome {
  int status;
  std::string output;
};

Outcome run(std::vector<std::string> args) {
  args.insert(args.begin(), "interface");
  HostProcess child(std::move(args), {}, std::string(), HostProcess::Streams::kSeparate);
  Outcome outcome;
  outcome.status = child.wait();
  // Standard output comes first and standard error after it, so a stray note on either stream
  // breaks the exact comparisons below.
  outcome.output = child.output() + child.errorOutput();
  return outcome;
}

TEST(ZoaHostInterface, ListsTheMethodsAndTheExceptionsOfTheSampleCalculator) {
  const Outcome table = run({"Demo.ICalculator"});
  EXPECT_EQ(0, table.status) << table.output;
  EXPECT_EQ(
      "interface Demo.ICalculator, 8 methods\n"
      "   0  Int32 add(in Int32 a, in Int32 b)\n"
      "   1  Int32 divide(in Int32 dividend, in Int32 divisor, out Int32 remainder)\n"
      "   2  Void scale(inout Real64 value, in Real64 factor)\n"
      "   3  ZOAString concat(in ZOAString left, in ZOAString right)\n"
      "   4  Int64 sum(in Demo.Numbers values)\n"
      "   5  Demo.Numbers digits(in UInt32 number)\n"
      "   6  Demo.Point centroid(in Demo.Points points)\n"
      "   7  ZOAString getImplName()\n"
      "any method may raise:\n"
      "      Demo.CalcError: ZOAException { Int32 operand }\n"
      "      ZOA.ZOASystemException: ZOAException { Int32 code }\n",
      table.output);

  const Outcome json = run({"Demo.ICalculator", "--json"});
  EXPECT_EQ(0, json.status) << json.output;
  // parse throws on text around the document, so the output must be JSON and nothing else.
  const nlohmann::json out = nlohmann::json::parse(json.output);
  EXPECT_EQ("Demo.ICalculator", out["interface"]);
  // Stops the test on a wrong count, because indexing a const JSON array past its end is
  // undefined.
  ASSERT_EQ(8u, out["methods"].size());
  // Key order does not matter in this comparison, but the order of parameters and of raises does,
  // and an extra key fails it.
  EXPECT_EQ(nlohmann::json::parse(R"({"index": 1, "name": "divide",
      "parameters": [{"name": "dividend", "direction": "in", "type": "Int32"},
                     {"name": "divisor", "direction": "in", "type": "Int32"},
                     {"name": "remainder", "direction": "out", "type": "Int32"}],
      "returns": "Int32", "raises": ["Demo.CalcError", "ZOA.ZOASystemException"]})"),
            out["methods"][1]);
  EXPECT_EQ(nlohmann::json::parse(R"({"class": "Demo.CalcError", "base": "ZOAException",
      "members": [{"name": "operand", "type": "Int32"}]})"),
            out["exceptions"][0]);
}

TEST(ZoaHostInterface, AnInterfaceOfATypeFileRaisesTheExceptionsOfThatFile) {
  ScratchDir scratch;
  // The file leaves defaults to be filled in: put has no returns and is shown as Void, and key has
  // no dir and is shown as in. Store.Full declares only limit, yet is listed with the inherited
  // key before it.
  const std::string types = scratch.file("store.xml", R"(<types>
  <exception name="Store.Missing" base="ZOAException"><member name="key" type="String"/></exception>
  <exception name="Store.Full" base="Store.Missing"><member name="limit" type="UInt32"/></exception>
  <interface name="Store.IStore">
    <method name="put"><param name="key" type="String"/><param name="value" type="Any" dir="inout"/></method>
  </interface>
</types>)");
  const Outcome table = run({"--types", types, "Store.IStore"});
  EXPECT_EQ(0, table.status) << table.output;
  // ZOA.ZOASystemException is expected although the file does not declare it, and Demo.CalcError
  // must not appear.
  EXPECT_EQ(
      "interface Store.IStore, 1 method\n"
      "   0  Void put(in ZOAString key, inout Any value)\n"
      "any method may raise:\n"
      "      Store.Missing: ZOAException { ZOAString key }\n"
      "      Store.Full: Store.Missing { ZOAString key, UInt32 limit }\n"
      "      ZOA.ZOASystemException: ZOAException { Int32 code }\n",
      table.output);

  const Outcome unknown = run({"No.Such"});
  EXPECT_EQ(2, unknown.status);
  EXPECT_EQ("zoahost: unknown interface 'No.Such' (load its definition with --types FILE.xml)\n", unknown.output);
  // With no arguments the child gets the bare word interface.
  const Outcome none = run({});
  EXPECT_EQ(2, none.status);
  EXPECT_EQ("zoahost: interface needs the name of an interface\nzoahost: see 'zoahost interface --help'\n",
            none.output);
}

}  // namespace
