// zoahost describe as a child process: the table and the JSON object for references of
// every transport, the probe against a live server (known and unknown key) and a
// stopped one, and the help texts of every command.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Server/PorText.h"
#include "zoahost/ThrowawayIdentity.h"
#include "server/RegistryTestSupport.h"
#include "support/HostProcess.h"
#include "support/ScratchDir.h"
#include "support/TextLines.h"

namespace {

using zoatest::HostProcess;
using zoatest::readLines;
using zoatest::ScratchDir;
namespace thr = ZOA::Framework::Remoting::ThriftRpc;

// Serves twice in the W case: as the type named in "echo:" and as both the interface and the
// implementation that describe must report for that export.
constexpr const char* kSecurityManager = "ZOA.Framework.ZOAISecurityManager";

// One identity for every child of this test program: the serving host presents it and
// describe trusts it, through the configuration values both read.
const std::vector<std::string>& sharedIdentity() {
  // Both statics live until the program ends, so every child gets the same two directories. When
  // creation fails, identity stays null and environment stays empty, so the next call tries again
  // and records another failure.
  static std::unique_ptr<zoahost::ThrowawayIdentity> identity;
  static std::vector<std::string> environment;
  if (!identity) {
    std::string why;
    identity = zoahost::ThrowawayIdentity::create(&why);
    if (!identity) {
      // ADD_FAILURE rather than an ASSERT macro, because a fatal assertion returns without a value
      // and this function has to return one. The caller goes on with an empty environment.
      ADD_FAILURE() << "no identity: " << why;
      return environment;
    }
    environment = {"Resource=" + identity->resourceDir(), "CertDir=" + identity->certificatesDir()};
  }
  return environment;
}

// Takes its argument by value, so the caller's list stays unchanged; the identity entries go
// behind the caller's own.
std::vector<std::string> withIdentity(std::vector<std::string> environment) {
  const std::vector<std::string>& identity = sharedIdentity();
  environment.insert(environment.end(), identity.begin(), identity.end());
  return environment;
}

// A `zoahost serve` child with one export, its reference text read from its file. Its
// handler traces every service call it receives ("pp"), and its references name the
// object's implementation and interface ("es").
class Server {
 public:
  // The counter gives every Server its own file name (refs-1.txt, refs-2.txt and so on), so two
  // servers sharing one scratch directory would not write to the same file.
  Server(const std::string& exported, std::vector<std::string> environment, const ScratchDir& scratch)
      : m_refFile(scratch.file("refs-" + std::to_string(++s_count) + ".txt")),
        m_process({"--kernel-id", "0x2a", "serve", "--export", exported, "--ref-file", m_refFile},
                  withIdentity(withTraces(std::move(environment)))) {
    // The reference file is read only after the "ready" line. If the child did not start, the wait
    // is skipped. A missing line or an empty file leaves m_reference empty, which ready() reports
    // as false; tests must check ready() before they use por().
    m_ready = m_process.started() && m_process.waitForLine("ready");
    const std::vector<std::string> refs = readLines(m_refFile);
    if (m_ready && !refs.empty()) m_reference = refs[0];
  }

  bool ready() const { return m_ready && !m_reference.empty(); }
  const std::string& reference() const { return m_reference; }
  const std::string& refFile() const { return m_refFile; }
  thr::ZOA_POR por() const {
    const size_t at = m_reference.find("__Thrift__");
    return thr::PorText::porFromString(at == std::string::npos ? std::string() : m_reference.substr(at + 10));
  }
  HostProcess& process() { return m_process; }
  // Returns only once the child has ended, and expects the SIGTERM to lead to exit status 0. Tests
  // rely on that order: the stop accounts are read from the output afterwards, and the
  // stopped-server probe needs the process gone.
  void stop() {
    m_process.signal(SIGTERM);
    EXPECT_EQ(0, m_process.wait()) << m_process.output();
  }

 private:
  // Static because it runs in the constructor's initializer list, before the object is complete.
  // The line counts in the transport test depend on the traces switched on here.
  static std::vector<std::string> withTraces(std::vector<std::string> environment) {
    environment.push_back("DEBUG_THRIFTBRIDGE=pp:es");
    return environment;
  }
  static int s_count;
  // Must stay declared before m_process: members are initialized in declaration order, and the
  // child's command line already contains this path.
  std::string m_refFile;
  HostProcess m_process;
  bool m_ready = false;
  std::string m_reference;
};
int Server::s_count = 0;

struct Outcome {
  int status;
  std::string output;
};

// Runs one describe child to its end, with "describe" put in front of the given arguments. It
// passes the same identity the servers use, since the S and W probes go over TLS.
Outcome describe(std::vector<std::string> args) {
  args.insert(args.begin(), "describe");
  HostProcess child(std::move(args), sharedIdentity());
  Outcome outcome;
  outcome.status = child.wait();
  outcome.output = child.output();
  return outcome;
}

using zoatest::hasLine;

// Builds a table line as describe prints it: the label padded to 16 columns, one space, then the
// value. "server" is thus followed by 11 spaces and "probe interface" by 2. Text beyond 511
// characters would be cut off.
std::string row(const std::string& label, const std::string& value) {
  char text[512];
  std::snprintf(text, sizeof text, "%-16s %s", label.c_str(), value.c_str());
  return text;
}

// Every transport gets a fresh server, and the call counts below are totals since that server
// started. The describe calls therefore have to stay in this order; an extra probe in between
// would change the expected numbers.
TEST(ZoaHostDescribe, ReferencesOfEveryTransportAreDescribedAndProbed) {
  ZOA_REQUIRE_NETNS();
  struct Case {
    const char* letter;
    std::string exported;
    std::vector<std::string> environment;
    const char* kind;
    const char* server;
    const char* interface;
    const char* implementation;
  } cases[] = {
      {"U", "calc", {}, "plain TCP", "tbs_u", "Demo.ICalculator", "Calculator"},
      {"S", "calc", {"ZOA_SECURE_NAME_PAIRS=*:Demo.ICalculator"}, "TLS with the deployment's certificate",
       "tbs_s", "Demo.ICalculator", "Calculator"},
      {"W", std::string("echo:") + kSecurityManager, {}, "TLS with the kwe identity", "tbs_w", kSecurityManager,
       kSecurityManager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    // Declared before the server so that it is destroyed after it; the reference file lies in this
    // directory.
    ScratchDir scratch;
    Server server(c.exported, c.environment, scratch);
    ASSERT_TRUE(server.ready()) << server.process().output();
    // The expected endpoint, key and start stamp come from the test's own parse of the reference
    // text; only the pid is taken from the process itself.
    const thr::ZOA_POR por = server.por();
    const std::string endpoint = por.serverInfo.ep.addr + ":" + std::to_string(por.serverInfo.ep.port);
    const std::string pid = std::to_string(server.process().pid());

    // The table, from the reference file.
    const Outcome table = describe({server.refFile(), "--probe"});
    EXPECT_EQ(0, table.status) << table.output;
    for (const std::string& line :
         {row("owner process", pid), row("endpoint", endpoint), row("reference", por.reference),
          row("security", std::string(c.letter) + " (" + c.kind + ")"), row("server", c.server),
          row("kernel id", "0x0000002a"), row("start stamp", por.serverInfo.attributes.at("sst")),
          row("implementation", c.implementation), row("interface", c.interface), row("probe", "key known"),
          row("probe interface", "type known")}) {
      EXPECT_TRUE(hasLine(table.output, line)) << "missing: " << line << "\n" << table.output;
    }

    // The JSON object, from the text itself.
    const Outcome json = describe({server.reference(), "--json", "--probe"});
    EXPECT_EQ(0, json.status) << json.output;
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // turns into a failure showing the output. The whole output must be JSON here, so a stray
    // message line would fail too.
    const nlohmann::json object = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(object.is_discarded()) << json.output;
    // In these checks the second argument of value() is what a missing member yields, chosen so
    // that it differs from the expected value and the check fails.
    EXPECT_EQ(server.process().pid(), object.value("ownerPid", 0));
    EXPECT_EQ(por.serverInfo.ep.addr, object["endpoint"].value("addr", ""));
    EXPECT_EQ(por.serverInfo.ep.port, object["endpoint"].value("port", 0));
    EXPECT_EQ(por.reference, object.value("reference", ""));
    EXPECT_EQ(c.letter, object.value("security", ""));
    EXPECT_EQ("0x0000002a", object.value("kernelId", ""));
    EXPECT_EQ(por.serverInfo.attributes.at("sst"), object.value("startStamp", ""));
    EXPECT_EQ(c.interface, object.value("interface", ""));
    EXPECT_EQ(c.implementation, object.value("implementation", ""));
    // The object address is the number after the first space of the reference. For "4242
    // 1__Thrift__..." stoull reads "1" and stops at the underscore; converting back gives the
    // plain decimal text that the JSON holds as a string.
    EXPECT_EQ(std::to_string(std::stoull(server.reference().substr(server.reference().find(' ') + 1))),
              object.value("objectAddress", ""));
    EXPECT_TRUE(object["probe"].value("keyKnown", false)) << json.output;

    // Probing took no reference and gave none back: the no-op and checkTypeCode only. The
    // one reference there is serve's own, taken before "ready".
    ASSERT_TRUE(server.process().waitForLines("BridgeServerHandler::checkTypeCode(", 2));
    EXPECT_EQ(1u, server.process().countLines("BridgeServerHandler::addReference("));
    EXPECT_EQ(0u, server.process().countLines("BridgeServerHandler::releaseReference("));
    EXPECT_EQ(0u, server.process().countLines("BridgeServerHandler::invoke("));

    // The interface check of zoahost call: an answer's reference is claimed and given
    // back on the spot, so the probe leaves no stub behind; a mismatch is status 4.
    const Outcome implemented = describe({server.refFile(), "--probe", "--interface", c.interface});
    EXPECT_EQ(0, implemented.status) << implemented.output;
    EXPECT_TRUE(hasLine(implemented.output, row("interface check", std::string(c.interface) + " implemented")))
        << implemented.output;
    // Demo.IHub is an interface that none of the three exports offers, so this check must fail for
    // every transport.
    const Outcome other = describe({server.reference(), "--probe", "--interface", "Demo.IHub", "--json"});
    EXPECT_EQ(4, other.status) << other.output;
    EXPECT_NE(std::string::npos,
              other.output.find("zoahost describe: the object does not implement Demo.IHub (the reference offers " +
                                std::string(c.interface) + ")\n"))
        << other.output;
    // The output also holds the mismatch message, so the text is cut after the last closing brace
    // before parsing. This works because the message itself contains no brace.
    const nlohmann::json answer = nlohmann::json::parse(other.output.substr(0, other.output.rfind('}') + 1), nullptr, false);
    EXPECT_EQ(false, answer["probe"]["interfaceCheck"].value("implemented", true)) << other.output;
    // Two is serve's own reference plus the one claimed by the successful interface check, and the
    // single release belongs to that same check. The mismatch adds to neither count.
    EXPECT_EQ(2u, server.process().countLines("BridgeServerHandler::addReference("));
    EXPECT_EQ(1u, server.process().countLines("BridgeServerHandler::releaseReference("));
    server.stop();
    // Read after stop(), when the child's output is complete. Equal counts mean that the probes
    // left no additional object behind in the server.
    const zoatest::StopAccounts a = zoatest::stopAccounts(server.process().output());
    EXPECT_EQ(a.objectCount, a.objectCountBefore) << server.process().output();
  }
}

TEST(ZoaHostDescribe, ProbeTellsAnUnknownKeyAndAStoppedServerApart) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  Server server("calc", {}, scratch);
  ASSERT_TRUE(server.ready()) << server.process().output();
  const thr::ZOA_POR por = server.por();

  // The same server, a key it never handed out.
  std::string unknown = server.reference();
  // Searching with the dash and the slash around the key avoids hitting the same digits elsewhere
  // in the text; the +1 steps over the dash. Endpoint and attributes stay as they are, so the
  // probe still reaches the live server and only the key is wrong.
  unknown.replace(unknown.find("-" + por.reference + "/") + 1, por.reference.size(), "0000000000000BAD");
  const Outcome refused = describe({unknown, "--probe"});
  // Status 1 means that a server answered but does not know the key; status 3 below means that
  // nobody answered.
  EXPECT_EQ(1, refused.status) << refused.output;
  // Searched as a substring rather than with hasLine, because the expected text ends at the colon
  // and the rest of the line is left open.
  EXPECT_NE(std::string::npos, refused.output.find(row("probe", "key not known (2026002001: "))) << refused.output;

  server.stop();
  const Outcome stopped = describe({server.reference(), "--probe"});
  EXPECT_EQ(3, stopped.status) << stopped.output;
  EXPECT_TRUE(hasLine(stopped.output, row("probe", "no answer"))) << stopped.output;
  EXPECT_NE(std::string::npos,
            stopped.output.find("zoahost describe: cannot connect to the server at " + por.serverInfo.ep.addr + ":" +
                                std::to_string(por.serverInfo.ep.port) + " (U)\n"))
      << stopped.output;
  // Without --probe the text is only read: the stopped server does not matter.
  EXPECT_EQ(0, describe({server.reference()}).status);
}

// Needs no server: each case ends with a help text or with an error found in the arguments or the
// reference text. Status 0 goes with help and status 2 with wrong usage.
TEST(ZoaHostDescribe, HelpTextsAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // each begins a line of the output
  } cases[] = {
      {{"--help"}, 0, {"usage: zoahost [options] <command> [command options]", "  init       ", "  serve      ",
                       "  call       ", "  describe   ", "  interface  ", "       zoahost --version "}},
      {{"init", "--help"}, 0, {"usage: zoahost [options] init", "  --bridge PATH ", "  --kernel-id N ",
                               "  --resource DIR ", "  --proxy-optimization ", "  --help "}},
      {{"serve", "--help"}, 0, {"usage: zoahost [options] serve [--types FILE.xml]... (--export calc | --export hub | "
                                "--export echo:INTERFACE)...",
                                "                               [--ref-file FILE] [--block METHOD]",
                                "  --types FILE.xml ",
                                "  --export calc ", "  --export hub ", "  --export echo:INTF ",
                                "  --ref-file FILE ", "  --block METHOD ", "  --proxy-optimization "}},
      {{"call", "--help"}, 0, {"usage: zoahost [options] call [--types FILE.xml]... --interface NAME REF-OR-FILE",
                               "  --no-check ", "  --timeout MS ", "  --quiet ", "  --json-lines ",
                               "exit status: 0 the call returned"}},
      {{"interface", "--help"}, 0, {"usage: zoahost interface NAME [--types FILE.xml]... [--json]", "exit status: 0 "}},
      {{"describe", "--help"}, 0, {"usage: zoahost describe REF-OR-FILE [--probe [--interface NAME", "  --probe ",
                                   "  --interface NAME ", "  --json ", "  --resource DIR ", "  --cert-dir DIR ",
                                   "  --help ", "exit status: 0 described"}},
      {{"--help", "describe"}, 0, {"usage: zoahost describe REF-OR-FILE [--probe"}},
      {{"describe"}, 2, {"zoahost describe: give a reference text or a file that holds one",
                         "zoahost describe: see 'zoahost describe --help'"}},
      {{"describe", "--bogus"}, 2, {"zoahost describe: unknown option '--bogus' of describe"}},
      {{"describe", "x__Thrift__", "--interface", "Demo.ICalculator"}, 2,
       {"zoahost describe: --interface is a question of --probe"}},
      {{"describe", "/nonexistent/refs.txt"}, 2,
       {"zoahost describe: cannot read the reference file /nonexistent/refs.txt: No such file or directory"}},
      {{"describe", "12 34__Thrift__nowhere"}, 2, {"zoahost describe: not a reference text (expected "}},
      {{"describe", "12 34__Thrift__127.0.0.1:1-K/", "--probe"}, 2,
       {"zoahost describe: cannot probe: the reference names no security kind U, S or W ('')"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    HostProcess child(c.args);
    const int status = child.wait();
    const std::string output = child.output();
    EXPECT_EQ(c.status, status) << output;
    for (const std::string& line : c.lines) {
      // The newline put in front of both strings ties the match to the start of a line, and lets
      // the very first line match as well. The trailing space in entries such as "  --probe "
      // makes sure the option name ends there.
      EXPECT_NE(std::string::npos, ("\n" + output).find("\n" + line)) << "missing: " << line << "\n" << output;
    }
  }
}

// A text over the bounds is not a reference text to describe either; the line gives its
// length or its count instead of the text. A file's first line is read only as far as
// needed to tell that it is too long.
TEST(ZoaHostDescribe, TextsOverTheBoundsAreNotReferenceTexts) {
  ScratchDir scratch;
  const std::string head = "12 34__Thrift__127.0.0.1:1-K/";
  // The 5 stands for "pad:" and the closing slash. The head has 29 bytes, so ofLength(16384)
  // inserts 16350 letters. A length below 34 would make the unsigned subtraction wrap around.
  auto ofLength = [&](size_t bytes) { return head + "pad:" + std::string(bytes - head.size() - 5, 'x') + "/"; };
  // withAttributes(2) appends "a0:x/a1:x/". The names differ, so each counts as an attribute of
  // its own, and even 65 of them stay far below the length bound, so only the count can be the
  // reason for a refusal.
  auto withAttributes = [&](size_t count) {
    std::string text = head;
    for (size_t i = 0; i < count; ++i) text += "a" + std::to_string(i) + ":x/";
    return text;
  };
  // Shared with the file case: although that first line has 1048576 bytes, the message says 16385,
  // as reading stops one byte past the bound.
  const std::string tooLong =
      "zoahost describe: not a reference text (the reference text has 16385 bytes, more than the 16384 a "
      "reference text may have)";
  struct Case {
    const char* what;
    std::string refOrFile;
    int status;
    std::string line;  // begins a line of the output; empty: none expected
  } cases[] = {
      {"16384 bytes", ofLength(16384), 0, ""},
      {"16385 bytes", ofLength(16385), 2, tooLong},
      {"64 attributes", withAttributes(64), 0, ""},
      {"65 attributes", withAttributes(65), 2,
       "zoahost describe: not a reference text (the reference text's POR has 65 attributes, more than the 64 a POR "
       "may have)"},
      {"a file whose first line has a MiB", scratch.file("long.ref", ofLength(1 << 20) + "\n"), 2, tooLong},
      {"a port above 65535", "12 34__Thrift__127.0.0.1:65536-K/", 2,
       "zoahost describe: not a reference text (its port 65536 is not a TCP port, 1 to 65535)"},
      {"port 65535", "12 34__Thrift__127.0.0.1:65535-K/", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without --probe nothing is contacted, so the made-up endpoints do no harm and the status
    // depends on the text alone.
    HostProcess child({"describe", c.refOrFile});
    EXPECT_EQ(c.status, child.wait()) << child.output();
    if (!c.line.empty()) {
      // Newlines at both ends require the complete line, so the reported length, count or port
      // must match to the last character.
      EXPECT_NE(std::string::npos, ("\n" + child.output()).find("\n" + c.line + "\n")) << child.output();
    }
  }
}

}  // namespace
