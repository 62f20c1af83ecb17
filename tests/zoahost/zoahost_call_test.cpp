// zoahost call as a child process against zoahost serve children: JSON values of every
// kind through a real call to the echo servant and back, the bad ones with their messages,
// the calculator's declared exception, the exit statuses, --repeat and --json-lines; what
// is checked before the bridge starts, the interface request before the first call, and
// what a failed call says.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Server/PorText.h"
#include "ZOA/Json/ValueJson.h"
#include "server/RegistryTestSupport.h"
#include "support/ClosedPort.h"
#include "support/HostProcess.h"
#include "support/ScratchDir.h"
#include "support/TextLines.h"

namespace {

using zoatest::HostProcess;
using zoatest::readLines;
using zoatest::ScratchDir;
using Json = nlohmann::ordered_json;

// A zoahost serve child with its reference texts, one per export, from its reference file.
class Server {
 public:
  Server(const ScratchDir& scratch, std::vector<std::string> args)
      : m_refFile(scratch.file("refs.txt")), process(withRefFile(std::move(args), m_refFile)) {
    if (process.waitForLine("ready")) refs = readLines(m_refFile);
  }
  void stop() {
    process.signal(SIGTERM);
    process.wait();
  }

 private:
  static std::vector<std::string> withRefFile(std::vector<std::string> args, const std::string& refFile) {
    args.insert(args.begin(), "serve");
    args.push_back("--ref-file");
    args.push_back(refFile);
    return args;
  }
  std::string m_refFile;

 public:
  HostProcess process;
  std::vector<std::string> refs;
};

struct CallResult {
  int status;
  std::string output;
  std::vector<std::string> jsonLines;  // the output's lines that are JSON objects
};

CallResult call(std::vector<std::string> args, const std::string& input = std::string()) {
  args.insert(args.begin(), "call");
  HostProcess child(args, {}, input);
  CallResult r;
  r.status = child.wait();
  r.output = child.output();
  for (size_t start = 0, end; (end = r.output.find('\n', start)) != std::string::npos; start = end + 1) {
    if (r.output[start] == '{') r.jsonLines.push_back(r.output.substr(start, end - start));
  }
  return r;
}

using zoatest::hasLine;

// One inout parameter of every kind: the echo servant sends each back as it came.
struct Parameter {
  const char* name;
  const char* type;
  const char* empty;  // its value in every line but the one that tests it
};
const Parameter kParameters[] = {
    {"i8", "Int8", "0"},          {"u8", "UInt8", "0"},         {"i16", "Int16", "0"},
    {"u16", "UInt16", "0"},       {"i32", "Int32", "0"},        {"u32", "UInt32", "0"},
    {"i64", "Int64", "0"},        {"u64", "UInt64", "0"},       {"r32", "Real32", "0.0"},
    {"r64", "Real64", "0.0"},     {"c", "Char", "\"a\""},       {"s", "String", "\"\""},
    {"wc", "WChar", "\"a\""},     {"ws", "WString", "\"\""},    {"b", "Bool", "false"},
    {"a", "Any", "null"},         {"t", "TypeCode", "null"},    {"uc", "UChar", "\"a\""},
    {"us", "UString", "\"\""},    {"bytes", "CallTest.Bytes", "[]"}, {"points", "CallTest.Points", "[]"},
    {"color", "CallTest.Color", "\"Red\""}, {"point", "CallTest.Point", "{\"x\":0.0,\"y\":0.0}"},
    {"vec", "CallTest.Vec3", "[0,0,0]"},    {"obj", "Demo.ICalculator", "null"},
};

std::string echoTypes() {
  std::string xml = R"(<types>
  <enum name="CallTest.Color"><member name="Red"/><member name="Green"/><member name="Blue"/></enum>
  <struct name="CallTest.Point"><member name="x" type="Real64"/><member name="y" type="Real64"/></struct>
  <sequence name="CallTest.Points" of="CallTest.Point"/>
  <vector name="CallTest.Bytes" of="UInt8"/>
  <array name="CallTest.Vec3" of="Int16" length="3"/>
  <interface name="CallTest.IEcho">
    <method name="all">
)";
  for (const Parameter& p : kParameters) {
    xml += std::string("      <param name=\"") + p.name + "\" type=\"" + p.type + "\" dir=\"inout\"/>\n";
  }
  return xml + "    </method>\n  </interface>\n</types>\n";
}

// The arguments of one line: every parameter empty but `name`, which gets `json`.
std::string line(const std::string& name, const std::string& json) {
  std::string out = "[";
  for (const Parameter& p : kParameters) {
    if (out.size() > 1) out += ",";
    out += p.name == name ? json : p.empty;
  }
  return out + "]";
}

TEST(ZoaHostCall, EveryKindThroughTheEchoServantAndBack) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string types = scratch.file("echo.xml", echoTypes());
  Server server(scratch, {"--export", "calc", "--types", types, "--export", "echo:CallTest.IEcho"});
  ASSERT_EQ(server.refs.size(), 2u) << server.process.output();

  struct Case {
    const char* parameter;
    std::string in;
    std::string out;    // the parameter's value in the reply; empty: the same as in
    std::string error;  // when set, the line's {"error": ...} instead
  };
  const std::vector<Case> cases = {
      {"i8", "-128", "", ""},
      {"u8", "255", "", ""},
      {"i16", "-32768", "", ""},
      {"u16", "65535", "", ""},
      {"i32", "-2147483648", "", ""},
      {"u32", "4294967295", "", ""},
      {"i64", "9007199254740992", "", ""},
      {"i64", "\"-9223372036854775808\"", "", ""},
      {"i64", "\"12\"", "12", ""},
      {"u64", "18446744073709551615", "\"18446744073709551615\"", ""},
      {"r32", "0.1", "", ""},
      {"r64", "1e300", "1e+300", ""},
      {"r64", "\"NaN\"", "", ""},
      {"r64", "\"-Infinity\"", "", ""},
      {"c", "\"\xc3\xa9\"", "", ""},
      {"s", "\"gr\xc3\xbc\xc3\x9f dich\"", "", ""},
      {"wc", "\"\xe2\x82\xac\"", "", ""},
      {"ws", "\"\xf0\x9f\x98\x80 smile\"", "", ""},
      {"b", "true", "", ""},
      {"a", "{\"type\":\"CallTest.Points\",\"value\":[{\"x\":1.0,\"y\":2.0}]}", "", ""},
      {"a", "{\"type\":\"Int32\",\"value\":5}", "", ""},
      {"t", "\"CallTest.Point\"", "", ""},
      {"uc", "\"\xce\xa9\"", "", ""},
      {"us", "\"\xe6\x97\xa5\xe6\x9c\xac\"", "", ""},
      {"bytes", "[0,1,255]", "", ""},
      {"points", "[{\"x\":1.5,\"y\":-2.0},{\"x\":0.0,\"y\":3.0}]", "", ""},
      {"color", "\"Blue\"", "", ""},
      {"color", "1", "\"Green\"", ""},
      {"point", "{\"y\":2,\"x\":1}", "{\"x\":1.0,\"y\":2.0}", ""},
      {"vec", "[1,-2,3]", "", ""},
      {"i8", "128", "", "i8: 128 is out of range for Int8"},
      {"u32", "-1", "", "u32: -1 is out of range for UInt32"},
      {"i64", "99999999999999999999", "", "i64: 99999999999999999999 is out of range for Int64"},
      {"r32", "1e39", "", "r32: 1e39 is out of range for Real32"},
      {"r64", "1e400", "", "r64: 1e400 is out of range for Real64"},
      {"points", "[{\"x\":1,\"y\":2},{\"x\":1,\"y\":2},{\"x\":1,\"y\":2},{\"x\":1e400,\"y\":2}]", "",
       "points[3].x: 1e400 is out of range for Real64"},
      {"point", "{\"x\":1}", "", "point: missing member \"y\" of CallTest.Point"},
      {"color", "\"Purple\"", "", "color: \"Purple\" is not a member of CallTest.Color"},
      {"c", "\"ab\"", "", "c: \"ab\" is not a valid Char (expected one character up to U+00FF)"},
      {"s", "5", "", "s: 5 is not a valid ZOAString (expected a string)"},
      {"b", "\"yes\"", "", "b: \"yes\" is not a valid Bool (expected true or false)"},
      {"vec", "[1,2]", "", "vec: expected 3 elements for CallTest.Vec3, got 2"},
      {"a", "{\"type\":\"No.Such\",\"value\":1}", "", "a.type: unknown type \"No.Such\""},
      {"t", "\"No.Such\"", "", "t: unknown type \"No.Such\""},
  };
  std::string input;
  for (const Case& c : cases) input += line(c.parameter, c.in) + "\n";
  // An object reference: the calculator's text goes out, a text of it comes back.
  input += line("obj", Json(server.refs[0]).dump()) + "\n";
  input += "[1,\n";  // not JSON
  input += "[1]\n";  // the wrong count
  const std::string inputFile = scratch.file("calls.jsonl", input);

  const CallResult r =
      call({"--types", types, "--interface", "CallTest.IEcho", server.refs[1], "all", "--json-lines"}, inputFile);
  EXPECT_EQ(r.status, 2) << r.output;  // the first bad line's status
  ASSERT_EQ(r.jsonLines.size(), cases.size() + 3) << r.output;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Json reply = Json::parse(r.jsonLines[i]);
    if (!c.error.empty()) {
      EXPECT_EQ(reply.dump(), Json({{"error", c.error}}).dump()) << c.parameter << " " << c.in;
      continue;
    }
    ASSERT_TRUE(reply.contains(c.parameter)) << c.parameter << " " << c.in << ": " << r.jsonLines[i];
    EXPECT_EQ(reply[c.parameter].dump(), c.out.empty() ? Json::parse(c.in).dump() : c.out)
        << c.parameter << " " << c.in;
  }
  const Json object = Json::parse(r.jsonLines[cases.size()]);
  ASSERT_TRUE(object.contains("obj") && object["obj"].is_string()) << r.jsonLines[cases.size()];
  EXPECT_NE(object["obj"].get<std::string>().find("__Thrift__"), std::string::npos) << object["obj"];
  const std::string syntax = Json::parse(r.jsonLines[cases.size() + 1])["error"].get<std::string>();
  EXPECT_EQ(syntax.rfind("line[1]: invalid JSON: parse error at line 1, column 4: syntax error", 0), 0u) << syntax;
  EXPECT_EQ(Json::parse(r.jsonLines[cases.size() + 2])["error"].get<std::string>().rfind(
                "expected 25 arguments (in and inout), got 1: Void all(inout Int8 i8, inout UInt8 u8,", 0),
            0u)
      << r.jsonLines[cases.size() + 2];
}

TEST(ZoaHostCall, ExitStatusesSayHowTheCallEnded) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  // The children run where a user would start them, away from the build tree: zoahost
  // finds its bridge from its own folder, not from the working directory.
  struct WorkingDirectory {
    explicit WorkingDirectory(const std::string& path) : previous(::getcwd(nullptr, 0)) {
      changed = ::chdir(path.c_str()) == 0;
    }
    ~WorkingDirectory() {
      if (changed && previous != nullptr) (void)::chdir(previous);
      ::free(previous);
    }
    char* previous;
    bool changed = false;
  } workingDirectory(scratch.path());
  ASSERT_TRUE(workingDirectory.changed);
  Server server(scratch, {"--export", "calc"});
  ASSERT_EQ(server.refs.size(), 1u) << server.process.output();
  const std::string ref = server.refs[0];
  const std::string refFile = scratch.file("calc.ref", ref + "\n");
  const std::vector<std::string> calc = {"--interface", "Demo.ICalculator"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), calc.begin(), calc.end());
    return args;
  };

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;  // a whole line of the output
  } cases[] = {
      {with({ref, "add", "2", "-3"}), 0, "{\"$return\":-1}"},
      // From the reference file, by index; and the same text once more.
      {with({refFile, "1", "17", "5"}), 0, "{\"remainder\":2,\"$return\":3}"},
      {with({refFile, "divide", "17", "5"}), 0, "{\"remainder\":2,\"$return\":3}"},
      {with({ref, "concat", "\"ab\"", "\"cd\""}), 0, "{\"$return\":\"abcd\"}"},
      {with({ref, "scale", "1.5", "4"}), 0, "{\"value\":6.0}"},
      {with({ref, "divide", "7", "0"}), 1,
       "{\"class\":\"Demo.CalcError\",\"text\":\"division by zero\",\"members\":{\"operand\":7},\"nested\":null}"},
      {with({ref, "add", "2"}), 2, "zoahost: expected 2 arguments (in and inout), got 1: Int32 add(Int32 a, Int32 b)"},
      {with({ref, "divide", "1", "2", "3"}), 2,
       "zoahost: expected 2 arguments (in and inout), got 3: Int32 divide(Int32 dividend, Int32 divisor, out Int32 "
       "remainder)"},
      {with({ref, "add", "2", "3000000000"}), 2, "zoahost: b: 3000000000 is out of range for Int32"},
      {with({ref, "nosuch"}), 2,
       "zoahost: no method 'nosuch' in Demo.ICalculator (its methods, by name or by index from 0: add, divide, "
       "scale, concat, sum, digits, centroid, getImplName)"},
      {{ref, "add", "1", "2"}, 2, "zoahost: call needs --interface NAME"},
      {{"--interface", "No.Such", ref, "add"}, 2,
       "zoahost: unknown interface 'No.Such' (load its definition with --types FILE.xml)"},
      {with({ref, "add", "1", "2", "--repeat", "0"}), 2, "zoahost: bad --repeat '0' (expected a count from 1 to 1000000)"},
      {with({ref, "add", "1", "2", "--bogus"}), 2, "zoahost: unknown option '--bogus' of call"},
      {with({scratch.file("missing.ref"), "add", "1", "2"}), 2,
       "zoahost: cannot read the reference file " + scratch.file("missing.ref") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    const CallResult r = call(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[2] << " " << c.args[3] << "\n" << r.output;
    EXPECT_TRUE(hasLine(r.output, c.line)) << "missing [" << c.line << "]\n" << r.output;
  }

  // A text over the bounds is refused before the bridge starts, as a text that is not a
  // reference text is (status 2), with its length or its count; a text at the bounds is
  // called. From a file, a longer first line is read only that far.
  const std::string grown = ref + "pad:";  // one attribute more, of the length needed
  auto ofLength = [&](size_t bytes) { return grown + std::string(bytes - grown.size() - 1, 'x') + "/"; };
  auto withAttributes = [&](size_t count) {
    std::string text = ref;
    for (size_t i = ZOA::Framework::Remoting::ThriftRpc::PorText::attributeCount(ref.substr(ref.find("__Thrift__") + 10)); i < count; ++i) {
      text += "a" + std::to_string(i) + ":x/";
    }
    return text;
  };
  const std::string tooLong = "the reference text has 16385 bytes, more than the 16384 a reference text may have";
  struct Bound {
    const char* what;
    std::string refOrFile;
    std::string refusal;  // empty: the call is made
  } bounds[] = {
      {"16384 bytes", ofLength(16384), ""},
      {"16385 bytes", ofLength(16385), tooLong},
      {"64 attributes", withAttributes(64), ""},
      {"65 attributes", withAttributes(65),
       "the reference text's POR has 65 attributes, more than the 64 a POR may have"},
      {"a file whose first line has a MiB", scratch.file("long.ref", ofLength(1 << 20) + "\n"), tooLong},
  };
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.what);
    const CallResult r = call(with({b.refOrFile, "add", "2", "-3"}));
    if (b.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.output;
      EXPECT_TRUE(hasLine(r.output, "{\"$return\":-1}")) << r.output;
    } else {
      EXPECT_EQ(r.status, 2) << r.output;
      EXPECT_EQ(r.output, "zoahost: not a reference text (" + b.refusal + ")\n");
    }
  }

  // --repeat: the outputs once, then the summary of the round trips.
  const CallResult repeated = call(with({ref, "add", "20", "22", "--repeat", "5"}));
  EXPECT_EQ(repeated.status, 0) << repeated.output;
  ASSERT_EQ(repeated.jsonLines.size(), 2u) << repeated.output;
  EXPECT_EQ(repeated.jsonLines[0], "{\"$return\":42}");
  const Json trips = Json::parse(repeated.jsonLines[1])["roundTrips"];
  EXPECT_EQ(trips["calls"], 5) << repeated.jsonLines[1];
  EXPECT_LE(trips["minMs"].get<double>(), trips["medianMs"].get<double>());
  EXPECT_LE(trips["medianMs"].get<double>(), trips["p99Ms"].get<double>());

  // A stopped server: the bridge's failure, status 3, and why.
  server.stop();
  const CallResult stopped = call(with({ref, "add", "1", "2", "--quiet"}));
  EXPECT_EQ(stopped.status, 3) << stopped.output;
  EXPECT_EQ(0u, stopped.output.rfind("zoahost: the interface request for Demo.ICalculator failed (-1)\nzoahost: ", 0))
      << stopped.output;
}

}  // namespace

namespace {

// A reference to a port where nothing listens: a call that got as far as its bridge
// would write the bridge's lines.
std::string referenceTo(int32_t port) {
  return "4242 1__Thrift__127.0.0.1:" + std::to_string(port) +
         "-0000000000000001/kid:0x0000002a/name:tbs_u/pid:04242/sec:U/sst:000000000001/";
}

// Whether the child's output holds a line of the bridge (its entry point traces with
// class rb, which the children below switch on).
bool bridgeStarted(const std::string& output) { return output.find("pid[") != std::string::npos; }

TEST(ZoaHostCall, WhatCanBeCheckedLocallyIsCheckedBeforeTheBridgeStarts) {
  ScratchDir scratch;
  const zoatest::ClosedPort nobody;
  const std::string ref = referenceTo(nobody.port());
  const std::string types = scratch.file("local.xml", R"(<types>
  <enum name="Local.Color"><member name="Red"/><member name="Green"/></enum>
  <interface name="Local.IPaint">
    <method name="paint"><param name="color" type="Local.Color"/><param name="target" type="Demo.ICalculator"/></method>
  </interface>
</types>)");
  const std::vector<std::string> calc = {"--interface", "Demo.ICalculator", ref};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), calc.begin(), calc.end());
    return args;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string output;  // all of it
  } cases[] = {
      {"JSON syntax", with({"add", "[1,", "2"}),
       "zoahost: a[1]: invalid JSON: parse error at line 1, column 4: syntax error while parsing value - unexpected "
       "end of input; expected '[', '{', or a literal\n"},
      {"argument count", with({"divide", "1"}),
       "zoahost: expected 2 arguments (in and inout), got 1: Int32 divide(Int32 dividend, Int32 divisor, out Int32 "
       "remainder)\n"},
      {"kind", with({"concat", "1", "\"b\""}), "zoahost: left: 1 is not a valid ZOAString (expected a string)\n"},
      {"range", with({"digits", "-1"}), "zoahost: number: -1 is out of range for UInt32\n"},
      {"range inside a structure", with({"centroid", "[{\"x\":1,\"y\":1e400}]"}),
       "zoahost: points[0].y: 1e400 is out of range for Real64\n"},
      {"enum name", {"--types", types, "--interface", "Local.IPaint", ref, "paint", "\"Blue\"", "null"},
       "zoahost: color: \"Blue\" is not a member of Local.Color\n"},
      {"an object reference in an argument",
       {"--types", types, "--interface", "Local.IPaint", ref, "paint", "\"Red\"", "\"12 34__Thrift__nowhere\""},
       "zoahost: target: not a reference text (expected \"<pid> <address>__Thrift__<addr>:<port>-<key>/"
       "<attribute>:<value>/...\"): 12 34__Thrift__nowhere\n"},
      {"the reference's form", {"--interface", "Demo.ICalculator", "1 2__Thrift__nowhere", "add", "1", "2"},
       "zoahost: not a reference text (expected \"<pid> <address>__Thrift__<addr>:<port>-<key>/<attribute>:<value>/"
       "...\"): 1 2__Thrift__nowhere\n"},
      {"the reference's port",
       {"--interface", "Demo.ICalculator",
        "1 2__Thrift__127.0.0.1:70000-0000000000000001/kid:0x00000001/name:tbs_u/pid:00001/sec:U/sst:000000000001/",
        "add", "1", "2"},
       "zoahost: not a reference text (its port 70000 is not a TCP port, 1 to 65535)\n"},
      {"the method", with({"nosuch"}),
       "zoahost: no method 'nosuch' in Demo.ICalculator (its methods, by name or by index from 0: add, divide, scale, "
       "concat, sum, digits, centroid, getImplName)\n"},
      {"a bad --timeout", with({"add", "1", "2", "--timeout", "0"}),
       "zoahost: bad --timeout '0' (expected a count from 1 to 3600000)\nzoahost: see 'zoahost call --help'\n"},
      {"a --timeout beyond the bound", with({"add", "1", "2", "--timeout", "3600001"}),
       "zoahost: bad --timeout '3600001' (expected a count from 1 to 3600000)\nzoahost: see 'zoahost call --help'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "call");
    HostProcess child(args, {"DEBUG_THRIFTBRIDGE=rb"});
    EXPECT_EQ(2, child.wait()) << child.output();
    EXPECT_EQ(c.output, child.output());
    EXPECT_FALSE(bridgeStarted(child.output()));
  }
}

// The interface is asked for before the first invoke. Through the wrong interface the
// call once ran another method of the object and reported success: a listener's notify
// ran the calculator's add, and printed {}.
TEST(ZoaHostCall, TheObjectIsAskedForTheInterfaceBeforeTheFirstCall) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  // "pp": the handler's line per service call; "es": the references name the interface.
  HostProcess host({"serve", "--export", "calc", "--ref-file", scratch.file("refs.txt")},
                   {"DEBUG_THRIFTBRIDGE=pp:es"});
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  const std::vector<std::string> refs = readLines(scratch.file("refs.txt"));
  ASSERT_EQ(1u, refs.size()) << host.output();
  const std::string ref = refs[0];
  auto calls = [&](const char* method) { return host.countLines(std::string("BridgeServerHandler::") + method + "("); };

  const CallResult wrong = call({"--interface", "Demo.IListener", ref, "notify", "\"abcd\"", "--quiet"});
  EXPECT_EQ(2, wrong.status) << wrong.output;
  EXPECT_EQ("zoahost: the object does not implement Demo.IListener (its reference offers Demo.ICalculator)\n",
            wrong.output);
  EXPECT_EQ(0u, calls("invoke")) << host.output();
  EXPECT_EQ(1u, calls("getInterface")) << host.output();

  // --no-check sends no interface request: the invoke goes out as it stands.
  const CallResult unchecked = call({"--interface", "Demo.ICalculator", ref, "add", "2", "3", "--no-check"});
  EXPECT_EQ(0, unchecked.status) << unchecked.output;
  EXPECT_TRUE(hasLine(unchecked.output, "{\"$return\":5}")) << unchecked.output;
  EXPECT_EQ(1u, calls("getInterface")) << host.output();

  // A checked call sends exactly: its addReference, the interface request (checkTypeCode,
  // getInterface, and the addReference and releaseReference of the reference its answer
  // carries), its invokes and its releaseReference. No holdReference leaves a count
  // behind. Counted over many calls, with the stop line after them.
  const size_t before[] = {calls("addReference"), calls("releaseReference"), calls("getInterface"), calls("invoke")};
  constexpr size_t kCalls = 4;
  for (size_t i = 0; i < kCalls; ++i) {
    const CallResult checked = call({"--interface", "Demo.ICalculator", ref, "add", "2", std::to_string(i)});
    EXPECT_EQ(0, checked.status) << checked.output;
    EXPECT_EQ("{\"$return\":" + std::to_string(2 + i) + "}", checked.jsonLines.at(0));
  }
  std::string lines;
  for (size_t i = 0; i < 20; ++i) lines += "[" + std::to_string(i) + ", 1]\n";
  const CallResult batch = call({"--interface", "Demo.ICalculator", ref, "add", "--json-lines"},
                                scratch.file("calls.jsonl", lines));
  EXPECT_EQ(0, batch.status) << batch.output;
  EXPECT_EQ(20u, batch.jsonLines.size()) << batch.output;
  ASSERT_TRUE(host.waitForLines("BridgeServerHandler::releaseReference(", before[1] + 2 * (kCalls + 1)))
      << host.output();
  EXPECT_EQ(before[0] + 2 * (kCalls + 1), calls("addReference"));
  EXPECT_EQ(before[1] + 2 * (kCalls + 1), calls("releaseReference"));
  EXPECT_EQ(before[2] + kCalls + 1, calls("getInterface"));
  EXPECT_EQ(before[3] + kCalls + 20, calls("invoke"));
  EXPECT_EQ(0u, calls("holdReference"));

  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.output();
  const zoatest::StopAccounts a = zoatest::stopAccounts(host.output());
  ASSERT_GE(a.objectCount, 0) << host.output();
  EXPECT_EQ(a.objectCount, a.objectCountBefore) << host.output();
  EXPECT_EQ(a.liveBlocks, a.liveBlocksBefore) << host.output();
}

// The first free port from 32768 upward: where the next bridge's first server will listen.
int32_t nextServerPort() {
  for (int32_t port = 32768; port < 61000; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

// After the bridge's text a failed call says why, in the user's words; with --quiet that
// line and the failure's own are all there is. One text used to cover a refused connect,
// a stale reference and a call that reached the caller's own server.
TEST(ZoaHostCall, AFailedCallSaysWhy) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string types = scratch.file("failing.xml", R"(<types>
  <interface name="Failing.IThing">
    <method name="Err__Rpc_RpcProxy__" returns="Int32"/>
  </interface>
</types>)");
  Server server(scratch, {"--export", "calc", "--types", types, "--export", "echo:Failing.IThing"});
  ASSERT_EQ(server.refs.size(), 2u) << server.process.output();
  const zoatest::ClosedPort nobody;
  std::string stale = server.refs[0];
  const size_t key = stale.find('-', stale.find("__Thrift__")) + 1;
  stale.replace(key, 16, "0000000000000BAD");
  const std::string endpoint = "127.0.0.1:" + std::to_string(nobody.port());
  const std::string serverEndpoint =
      stale.substr(stale.find("__Thrift__") + 10, stale.find('-', stale.find("__Thrift__")) - stale.find("__Thrift__") - 10);

  const std::string request = "zoahost: the interface request for Demo.ICalculator failed (-1)\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string output;  // all of it, with --quiet
  } cases[] = {
      {"a refused connect", {"--interface", "Demo.ICalculator", referenceTo(nobody.port()), "add", "1", "2"}, 3,
       request + "zoahost: cannot connect to " + endpoint +
           ": connection refused (no server listens there: has the process that handed the reference out stopped?)\n"},
      {"a key the server does not know", {"--interface", "Demo.ICalculator", stale, "add", "1", "2"}, 3,
       request + "zoahost: the server at " + serverEndpoint +
           " does not know this object: the reference is stale (its process was restarted, or every reference to the "
           "object was released)\n"},
      {"a failure of the server's bridge", {"--types", types, "--interface", "Failing.IThing", server.refs[1], "0"}, 3,
       "{\"systemException\":{\"code\":2026000000,\"text\":\"ThriftRpc Bridge: Internal bridge error triggered for "
       "testing in Thrift::RpcProxy\"}}\nzoahost: the server at " +
           serverEndpoint + " answered the call with a failure of its own bridge (the text above)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    const CallResult r = call(args);
    EXPECT_EQ(c.status, r.status) << r.output;
    EXPECT_EQ(c.output, r.output);
  }

  // A reference to the port that the caller's own first server takes: the server that
  // answers "key not found" is the caller's own.
  const int32_t port = nextServerPort();
  ASSERT_NE(0, port);
  const CallResult here = call({"--interface", "Demo.ICalculator", referenceTo(port), "add", "1", "2", "--quiet"});
  EXPECT_EQ(3, here.status) << here.output;
  EXPECT_EQ(request + "zoahost: the reference leads to this process itself: 127.0.0.1:" + std::to_string(port) +
                " is this process's own bridge server, so the process that handed the reference out has stopped and "
                "its port was taken\n",
            here.output);

  // Without --quiet the bridge's own lines come first; in --json-lines the reason is a
  // member of the line's JSON.
  const CallResult loud = call({"--interface", "Demo.ICalculator", referenceTo(nobody.port()), "add", "1", "2"});
  EXPECT_NE(std::string::npos, loud.output.find("] T_Client: init failed, server addr [" + endpoint + "U]"))
      << loud.output;
  const CallResult line = call({"--types", types, "--interface", "Failing.IThing", server.refs[1], "0", "--json-lines",
                                "--quiet"},
                               scratch.file("one.jsonl", "[]\n"));
  EXPECT_EQ(3, line.status) << line.output;
  ASSERT_EQ(1u, line.jsonLines.size()) << line.output;
  EXPECT_EQ("the server at " + serverEndpoint + " answered the call with a failure of its own bridge (the text above)",
            Json::parse(line.jsonLines[0])["systemException"]["diagnosis"]);
}

// Whether the bridge library reads a setting: its name is in the file.
bool bridgeReads(const std::string& setting) {
  std::ifstream in(ZOA_BRIDGE_LIBRARY, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str().find(setting) != std::string::npos;
}

// --timeout sets the bridge's call deadline: a call into a method that never returns
// fails with status 3 and a line saying the deadline passed.
TEST(ZoaHostCall, ACallPastItsTimeoutFailsAndSaysSo) {
  ZOA_REQUIRE_NETNS();
  if (!bridgeReads("TbCnxnCallTimeoutMs")) {
    GTEST_SKIP() << "the loaded bridge does not read TbCnxnCallTimeoutMs (the call deadline comes with the "
                    "time bounds of the bridge): --timeout has nothing to set";
  }
  ScratchDir scratch;
  HostProcess host({"serve", "--export", "calc", "--block", "add", "--ref-file", scratch.file("refs.txt")});
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  const std::vector<std::string> refs = readLines(scratch.file("refs.txt"));
  ASSERT_EQ(1u, refs.size());
  const CallResult late = call({"--interface", "Demo.ICalculator", refs[0], "add", "1", "2", "--timeout", "300", "--quiet"});
  EXPECT_EQ(3, late.status) << late.output;
  EXPECT_NE(std::string::npos,
            late.output.find("zoahost: the call's deadline passed (call deadline of 300 ms passed) before the server at "))
      << late.output;
  host.kill();  // a blocked call never returns: the host cannot stop by itself
}

}  // namespace
