// zoahost call as a child process against zoahost serve children: JSON values of every
// kind through a real call to the echo servant and back, the bad ones with their messages,
// the calculator's declared exception, the exit statuses, --repeat and --json-lines.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Server/PorText.h"
#include "ZOA/Json/ValueJson.h"
#include "server/RegistryTestSupport.h"
#include "support/HostProcess.h"
#include "support/ScratchDir.h"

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

bool hasLine(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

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

  // A text over the bounds is refused by the bridge as a text that is not a reference
  // text is (status 3), with the bridge's line giving its length or its count; a text at
  // the bounds is called. From a file, a longer first line is read only that far.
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
      EXPECT_EQ(r.status, 3) << r.output;
      EXPECT_TRUE(hasLine(r.output, "zoahost: getZOABinProxy failed with 1003: Exception when instantiating the "
                                    "proxy object"))
          << r.output;
      EXPECT_NE(r.output.find("] *** ZOABinProxy::getProxy(), name=Demo.ICalculator, " + b.refusal + "\n"),
                std::string::npos)
          << r.output;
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

  // A stopped server: the bridge's failure, status 3.
  server.stop();
  const CallResult stopped = call(with({ref, "add", "1", "2"}));
  EXPECT_EQ(stopped.status, 3) << stopped.output;
  EXPECT_NE(stopped.output.find("\nzoahost: "), std::string::npos) << stopped.output;
}

}  // namespace
