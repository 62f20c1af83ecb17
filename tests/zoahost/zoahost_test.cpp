// zoahost as a child process: serve until SIGTERM, exported components called by a
// peer through the reference texts it prints, and its usage errors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "BridgeServer.h"
#include "Client/ReferenceText.h"
#include "Server/ThriftServerUtil.h"
#include "server/RegistryTestSupport.h"
#include "support/HostProcess.h"
#include "support/ScratchDir.h"

namespace {

using zoatest::HostProcess;
using zoatest::readLines;
using zoatest::ScratchDir;
using zoatest::stopAccounts;
using zoatest::StopAccounts;

// A socket listening on `port` of every address, or -1 when the port is taken.
int listenOn(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A script reads serve's standard output: the reference texts, "ready" and the stop
// lines, nothing else. The bridge's lines, Thrift's port notes and serve's own notes
// once came out in the middle of them.
TEST(ZoaHost, ServeWritesItsTextsReadyAndStopLinesAloneOnStandardOutput) {
  ZOA_REQUIRE_NETNS();
  // This test listens on 32768 first: the child's port scan meets a taken port, and
  // Thrift writes its note about it.
  const int blocker = listenOn(32768);
  HostProcess host({"serve", "--export", "calc", "--export", "hub"}, {"DEBUG_THRIFTBRIDGE=rb:gs"}, std::string(),
                   HostProcess::Streams::kSeparate);
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForLine("ready")) << host.output() << host.errorOutput();
  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.errorOutput();
  if (blocker >= 0) ::close(blocker);
  const std::vector<std::string> out = linesOf(host.output());
  ASSERT_EQ(6u, out.size()) << host.output();
  for (size_t i : {0, 1}) {
    EXPECT_TRUE(ZOA::Framework::Remoting::ThriftRpc::ReferenceText::parse(out[i]).ok) << out[i];
  }
  EXPECT_EQ("ready", out[2]);
  EXPECT_EQ("received Terminated, stopping", out[3]);
  EXPECT_EQ("cleanup done", out[4]);
  EXPECT_EQ("stopped: objectCount=0 liveBlocks=0 (before exports: objectCount=0 liveBlocks=0)", out[5]);
  const std::string errors = host.errorOutput();
  for (const char* line : {"\nlistening on port ", "(tbs_u)\n", "(tbs_w)\n", "\nZOABridge_Bridge_initialize returned 0\n",
                           "] T_Server::start: ", "generated a throwaway identity in "}) {
    EXPECT_NE(std::string::npos, errors.find(line)) << "missing on standard error: " << line << "\n" << errors;
  }
  if (blocker >= 0) {
    EXPECT_NE(std::string::npos, errors.find("\nThrift: TServerSocket::listen() Could not bind to port 32768\n"))
        << errors;
  }
}

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

// A peer of zoahost, connected to the server that a reference text names.
class RemotePeer {
 public:
  explicit RemotePeer(const std::string& referenceText) {
    const size_t at = referenceText.find("__Thrift__");
    if (at != std::string::npos) por = thr::ThriftServerUtil::porFromString(referenceText.substr(at + 10));
    auto socket = std::make_shared<apache::thrift::transport::TSocket>(por.serverInfo.ep.addr,
                                                                        por.serverInfo.ep.port);
    m_transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(socket);
    client = std::make_unique<thr::BridgeServerClient>(
        std::make_shared<apache::thrift::protocol::TBinaryProtocol>(m_transport));
    m_transport->open();
  }
  ~RemotePeer() { m_transport->close(); }
  RemotePeer(const RemotePeer&) = delete;
  RemotePeer& operator=(const RemotePeer&) = delete;

  thr::OutArg call(int32_t method, const std::string& inVals) {
    thr::OutArg out;
    client->invoke(out, por, method, inVals);
    return out;
  }

  thr::ZOA_POR por;
  std::unique_ptr<thr::BridgeServerClient> client;

 private:
  std::shared_ptr<apache::thrift::transport::TTransport> m_transport;
};

std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}
std::string text32(const std::string& text) { return le32(static_cast<uint32_t>(text.size())) + text; }

TEST(ZoaHost, ExportedComponentsAnswerAPeer) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string types = scratch.file("echo.xml", R"(<types>
  <interface name="EchoTest.IEcho">
    <method name="pass" returns="String">
      <param name="text" type="String"/>
      <param name="number" type="Int32"/>
      <param name="numberBack" type="Int32" dir="out"/>
      <param name="textBack" type="String" dir="out"/>
    </method>
  </interface>
</types>)");
  const std::string refFile = scratch.file("refs.txt");
  HostProcess host({"serve", "--export", "calc", "--types", types, "--export", "echo:EchoTest.IEcho",
                    "--ref-file", refFile});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  const std::vector<std::string> refs = readLines(refFile);
  ASSERT_EQ(refs.size(), 2u) << host.output();
  for (const std::string& ref : refs) {
    EXPECT_NE(std::string::npos, host.output().find("\n" + ref + "\n")) << "printed too: " << ref;
  }

  RemotePeer calc(refs[0]);
  calc.client->addReference(calc.por);
  struct Case {
    int32_t method;
    std::string in;
    int32_t error;
    std::string out;
  } cases[] = {
      {0, le32(2) + le32(40), 0, le32(42)},                                  // add
      {1, le32(17) + le32(5), 0, le32(2) + le32(3)},                         // divide: remainder, quotient
      {3, text32("ab") + text32("cd"), 0, text32("abcd")},                   // concat
      {4, le32(3) + le32(1) + le32(2) + le32(0xfffffffd), 0, std::string(8, '\0')},  // sum: 1 + 2 - 3
      {5, le32(507), 0, le32(3) + le32(5) + le32(0) + le32(7)},              // digits
      {7, "", 0, text32("Calculator:1.0")},                                  // getImplName
  };
  for (const Case& c : cases) {
    const thr::OutArg out = calc.call(c.method, c.in);
    EXPECT_EQ(out.error, c.error) << c.method;
    EXPECT_EQ(out.outVals, c.out) << c.method;
  }
  const thr::OutArg raised = calc.call(1, le32(7) + le32(0));  // division by zero
  EXPECT_EQ(raised.error, 1);
  EXPECT_EQ(raised.outVals.compare(0, 18, text32("Demo.CalcError")), 0);
  EXPECT_EQ(raised.outVals.substr(raised.outVals.size() - 4 - 20 - 4),
            text32("division by zero") + le32(0) + le32(7));  // text, no nested, operand
  calc.client->releaseReference(calc.por);

  RemotePeer echo(refs[1]);
  echo.client->addReference(echo.por);
  const thr::OutArg echoed = echo.call(0, text32("hi") + le32(9));
  EXPECT_EQ(echoed.error, 0);
  // numberBack = number, textBack = text, and no String is left for the return value.
  EXPECT_EQ(echoed.outVals, le32(9) + text32("hi") + le32(0));
  echo.client->releaseReference(echo.por);

  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.output();
}

// A text that serve prints serves any number of clients, each of which does what
// docs/wire.md says (addReference, its calls, releaseReference), until serve stops: serve
// holds a reference of its own on each export and gives it back at its stop, so the
// counts end where they were before the exports. The first such client's release used
// to end the stub, and the next client got 2026002001.
TEST(ZoaHost, ServedReferencesServeAnyNumberOfClientsUntilServeStops) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string refFile = scratch.file("refs.txt");
  HostProcess host({"serve", "--export", "calc", "--export", "hub", "--ref-file", refFile});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  const std::vector<std::string> refs = readLines(refFile);
  ASSERT_EQ(refs.size(), 2u) << host.output();
  for (int client = 0; client < 3; ++client) {
    SCOPED_TRACE("client " + std::to_string(client));
    RemotePeer calc(refs[0]);
    calc.client->addReference(calc.por);
    EXPECT_EQ(calc.call(0, le32(2) + le32(client)).outVals, le32(2 + client));
    calc.client->releaseReference(calc.por);
  }
  // A peer may also leave at once: the stub is serve's as much as its clients'.
  {
    RemotePeer hub(refs[1]);
    hub.client->addReference(hub.por);
    hub.client->releaseReference(hub.por);
    hub.client->addReference(hub.por);
    hub.client->releaseReference(hub.por);
  }
  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.output();
  const StopAccounts a = stopAccounts(host.output());
  ASSERT_GE(a.objectCount, 0) << host.output();
  EXPECT_EQ(a.objectCount, a.objectCountBefore) << host.output();
  EXPECT_EQ(a.liveBlocks, a.liveBlocksBefore) << host.output();
}

// The calculator's reference text of one zoahost serve run, from its start to its stop.
std::string oneServeRunsReference(const ScratchDir& scratch) {
  const std::string refFile = scratch.file("refs.txt");
  HostProcess host({"serve", "--export", "calc", "--ref-file", refFile});
  if (!host.started() || !host.waitForLine("ready")) {
    ADD_FAILURE() << host.output();
    return std::string();
  }
  const std::vector<std::string> refs = readLines(refFile);
  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.output();
  return refs.empty() ? std::string() : refs[0];
}

// A restarted server has a new start stamp, and a reference of the earlier run is
// refused, also when the new stub sits at the old one's address and port: the old
// reference is then the new key with the old stamp.
TEST(ZoaHost, ReferenceOfAnEarlierRunIsRefusedAfterARestart) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string oldText = oneServeRunsReference(scratch);
  ASSERT_FALSE(oldText.empty());
  const std::string refFile = scratch.file("refs.txt");
  HostProcess host({"serve", "--export", "calc", "--ref-file", refFile});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  const std::vector<std::string> refs = readLines(refFile);
  ASSERT_EQ(refs.size(), 1u) << host.output();

  RemotePeer calc(refs[0]);
  const thr::ZOA_POR current = calc.por;
  const thr::ZOA_POR old = thr::ThriftServerUtil::porFromString(oldText.substr(oldText.find("__Thrift__") + 10));
  ASSERT_NE(old.serverInfo.attributes.at("sst"), current.serverInfo.attributes.at("sst"));
  thr::ZOA_POR oldAtTheSameAddress = old;
  oldAtTheSameAddress.reference = current.reference;
  oldAtTheSameAddress.serverInfo.ep = current.serverInfo.ep;
  for (const thr::ZOA_POR& stale : {old, oldAtTheSameAddress}) {
    try {
      calc.client->addReference(stale);
      ADD_FAILURE() << "reached: " << thr::ThriftServerUtil::porToString(stale);
    } catch (const thr::ThrException& e) {
      EXPECT_EQ(e.errorCode, 2026002001);
      EXPECT_EQ(e.errorText, "ThriftServerUtil::lookupProxy( proxy " +
                                 thr::ThriftServerUtil::proxyKey(stale.reference, current.serverInfo.ep.port) +
                                 " not found");
    }
  }
  // The new reference reaches the object.
  calc.client->addReference(current);
  EXPECT_EQ(calc.call(0, le32(2) + le32(40)).outVals, le32(42));
  calc.client->releaseReference(current);

  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.output();
}

// The calculator's interface needs no type file of its own, and a value of a type that
// contains itself comes back whole.
TEST(ZoaHost, EchoImplementsTheCompiledInInterfaceAndCopiesSelfContainingValues) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string types = scratch.file("nest.xml", R"(<types>
  <sequence name="EchoTest.Nest" of="EchoTest.Nest"/>
  <interface name="EchoTest.INest">
    <method name="pass" returns="EchoTest.Nest">
      <param name="nest" type="EchoTest.Nest"/>
    </method>
  </interface>
</types>)");
  const std::string refFile = scratch.file("refs.txt");
  HostProcess host({"serve", "--export", "echo:Demo.ICalculator", "--types", types, "--export",
                    "echo:EchoTest.INest", "--ref-file", refFile});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  const std::vector<std::string> refs = readLines(refFile);
  ASSERT_EQ(refs.size(), 2u) << host.output();

  RemotePeer calc(refs[0]);
  calc.client->addReference(calc.por);
  const thr::OutArg added = calc.call(0, le32(2) + le32(40));  // add: the first Int32 comes back
  EXPECT_EQ(added.error, 0);
  EXPECT_EQ(added.outVals, le32(2));
  const thr::OutArg name = calc.call(7, "");  // getImplName
  EXPECT_EQ(name.error, 0);
  EXPECT_EQ(name.outVals, text32("Echo:1.0"));
  calc.client->releaseReference(calc.por);

  RemotePeer nest(refs[1]);
  nest.client->addReference(nest.por);
  // [[], [[]]]: two elements, the first empty, the second holding one empty one.
  const std::string value = le32(2) + le32(0) + le32(1) + le32(0);
  const thr::OutArg echoed = nest.call(0, value);
  EXPECT_EQ(echoed.error, 0);
  EXPECT_EQ(echoed.outVals, value);
  nest.client->releaseReference(nest.por);

  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.output();
}

// A mistake on the command line costs one line that says what is wrong and, for a
// mistake of the command line itself, a second that says where the help is: not the
// whole help, which buried the message.
TEST(ZoaHost, BadUsageExitsWithStatusTwoAndOneLineThatSaysWhy) {
  ScratchDir scratch;
  const std::string invalidTypes = scratch.file("bad.xml", "<types><interface name=\"X.I\"><bogus/></interface></types>");
  const std::string noCertificates = scratch.path() + "/resource";
  ASSERT_EQ(0, ::mkdir(noCertificates.c_str(), 0700));
  const std::string overview = "zoahost: see 'zoahost --help'";
  const std::string serveHelp = "zoahost: see 'zoahost serve --help'";
  const std::string initHelp = "zoahost: see 'zoahost init --help'";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // the whole output
  } cases[] = {
      {{}, {"zoahost: no command given", overview}},
      {{"frobnicate"}, {"zoahost: unknown command 'frobnicate'", overview}},
      {{"--kernel-id", "banana", "init"},
       {"zoahost: bad kernel id 'banana' (expected an unsigned 32-bit number)", initHelp}},
      {{"--kernel-id", "4294967296", "init"},
       {"zoahost: bad kernel id '4294967296' (expected an unsigned 32-bit number)", initHelp}},
      {{"--bridge"}, {"zoahost: no command given", overview}},
      {{"--no-such-option", "init"}, {"zoahost: unknown option '--no-such-option' of init", initHelp}},
      {{"init", "serve"}, {"zoahost: unexpected argument 'serve'", initHelp}},
      {{"serve"}, {"zoahost: serve needs at least one --export", serveHelp}},
      {{"serve", "--ref-file", "refs.txt"}, {"zoahost: serve needs at least one --export", serveHelp}},
      {{"serve", "--export", "calculator"},
       {"zoahost: bad export 'calculator' (expected calc, hub or echo:INTERFACE)", serveHelp}},
      {{"serve", "--export", "echo:"}, {"zoahost: bad export 'echo:' (expected calc, hub or echo:INTERFACE)", serveHelp}},
      {{"serve", "--export", "calc", "--block"}, {"zoahost: option --block needs a value", serveHelp}},
      {{"serve", "--export", "calc", "--resource", noCertificates},
       {"zoahost: option --resource: " + noCertificates +
            " has no certificates folder (the kwe identity, kwe_public_cert.pem and kwe_private_key.pem, belongs in "
            "DIR/certificates)",
        serveHelp}},
      {{"init", "--export", "calc"}, {"zoahost: unknown option '--export' of init", initHelp}},
      {{"serve", "--export", "calc", "--stats-file"}, {"zoahost: option --stats-file needs a value", serveHelp}},
      {{"init", "--stats-file", scratch.path() + "/stats.json"}, {"zoahost: unknown option '--stats-file' of init", initHelp}},
      // The command line is right; a file or a name is not.
      {{"serve", "--export", "echo:No.Such.Interface"},
       {"zoahost: unknown interface 'No.Such.Interface' (load its definition with --types FILE.xml)"}},
      {{"serve", "--export", "calc", "--types", "/nonexistent/types.xml"},
       {"zoahost: cannot read the type file /nonexistent/types.xml: No such file or directory"}},
      {{"serve", "--export", "calc", "--ref-file", "/nonexistent/refs.txt"},
       {"zoahost: cannot write the reference file /nonexistent/refs.txt: No such file or directory"}},
      {{"serve", "--export", "calc", "--stats-file", "/nonexistent/stats.json"},
       {"zoahost: cannot write the stats file /nonexistent/stats.json (no temporary file in its folder: No such file or directory)"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    HostProcess host(c.args);
    ASSERT_TRUE(host.started());
    EXPECT_EQ(2, host.wait()) << host.output();
    EXPECT_EQ(c.lines, linesOf(host.output()));
  }
  HostProcess invalid({"serve", "--export", "calc", "--types", invalidTypes});
  EXPECT_EQ(2, invalid.wait()) << invalid.output();
  EXPECT_EQ(0u, invalid.output().rfind("zoahost: invalid type file " + invalidTypes + ": Type XML: ", 0))
      << invalid.output();
}

// The package's version and the bridge's, read from the bridge's file: asking starts no
// server.
TEST(ZoaHost, VersionNamesThePackageAndTheBridge) {
  HostProcess version({"--version"}, {}, std::string(), HostProcess::Streams::kSeparate);
  EXPECT_EQ(0, version.wait()) << version.errorOutput();
  const std::vector<std::string> lines = linesOf(version.output());
  ASSERT_EQ(2u, lines.size()) << version.output();
  EXPECT_EQ("zoahost 20.0.0", lines[0]);
  EXPECT_EQ(0u, lines[1].rfind("bridge ThriftRpcZOABin 20.0.0, Apache Thrift 0.", 0)) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find("libThriftRpcZOABin.so)")) << lines[1];

  HostProcess other({"--version", "--bridge", "/nonexistent/libThriftRpcZOABin.so"});
  EXPECT_EQ(1, other.wait()) << other.output();
  EXPECT_EQ((std::vector<std::string>{"zoahost 20.0.0",
                                      "bridge: cannot read /nonexistent/libThriftRpcZOABin.so: No such file or directory"}),
            linesOf(other.output()));
}

// Where the program's log goes: standard error unless ZOA_LOG or ZOA_LOG_FILE says
// otherwise; ZOA_LOG=stdout gives back the old standard output.
TEST(ZoaHost, TheLogGoesToStandardErrorUnlessConfigured) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string logFile = scratch.file("zoahost.log");
  const std::string entry = "] ------(ZOABridge_Bridge_initialize ThriftRpcBridge)";
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    bool onStdout, onStderr, inFile;
  } cases[] = {
      {"nothing configured", {"DEBUG_THRIFTBRIDGE=rb"}, false, true, false},
      {"ZOA_LOG=stdout", {"DEBUG_THRIFTBRIDGE=rb", "ZOA_LOG=stdout"}, true, false, false},
      {"ZOA_LOG=stderr", {"DEBUG_THRIFTBRIDGE=rb", "ZOA_LOG=stderr"}, false, true, false},
      {"ZOA_LOG_FILE", {"DEBUG_THRIFTBRIDGE=rb", "ZOA_LOG_FILE=" + logFile}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostProcess init({"init"}, c.environment, std::string(), HostProcess::Streams::kSeparate);
    EXPECT_EQ(0, init.wait()) << init.output() << init.errorOutput();
    EXPECT_EQ(c.onStdout, init.output().find(entry) != std::string::npos) << init.output();
    EXPECT_EQ(c.onStderr, init.errorOutput().find(entry) != std::string::npos) << init.errorOutput();
    EXPECT_EQ(c.inFile, zoatest::readLines(logFile).size() > 0);
    // init's report is its result, whatever the log does.
    EXPECT_NE(std::string::npos, init.output().find("\nZOABridge_Bridge_initialize returned 0\n")) << init.output();
    ::unlink(logFile.c_str());
  }
}

TEST(ZoaHost, UnloadableBridgeIsAFailure) {
  HostProcess host({"--bridge", "/nonexistent/libThriftRpcZOABin.so", "init"});
  ASSERT_TRUE(host.started());
  EXPECT_EQ(1, host.wait()) << host.output();
  EXPECT_NE(std::string::npos, host.output().find("cannot load the bridge")) << host.output();
}

}  // namespace
