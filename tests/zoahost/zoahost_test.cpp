// zoahost as a child process: serve until SIGTERM, exported components called by a
// peer through the reference texts it prints, and its usage errors.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "BridgeServer.h"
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

TEST(ZoaHost, ServesUntilSigtermAndExitsCleanly) {
  HostProcess host({"serve"});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  EXPECT_NE(std::string::npos, host.output().find("(tbs_u)\n")) << host.output();
  EXPECT_NE(std::string::npos, host.output().find("(tbs_w)\n")) << host.output();
  host.signal(SIGTERM);
  EXPECT_EQ(0, host.wait()) << host.output();
  EXPECT_NE(std::string::npos, host.output().find("cleanup done\n")) << host.output();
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

// A peer that takes and releases its reference leaves no stub behind: the key is
// refused afterwards, and at the stop the bridge's objects and the host's blocks are
// back where they were before the export.
TEST(ZoaHost, StopReportsCountsBackToTheirValuesBeforeTheExports) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  const std::string refFile = scratch.file("refs.txt");
  HostProcess host({"serve", "--export", "calc", "--ref-file", refFile});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitForLine("ready")) << host.output();
  const std::vector<std::string> refs = readLines(refFile);
  ASSERT_EQ(refs.size(), 1u) << host.output();
  {
    RemotePeer calc(refs[0]);
    calc.client->addReference(calc.por);
    EXPECT_EQ(calc.call(0, le32(2) + le32(40)).outVals, le32(42));
    calc.client->releaseReference(calc.por);
    try {
      calc.client->addReference(calc.por);
      ADD_FAILURE() << "the stub outlived the last release";
    } catch (const thr::ThrException& e) {
      EXPECT_EQ(e.errorCode, 2026002001);
    }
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

TEST(ZoaHost, BadUsageExitsWithStatusTwo) {
  ScratchDir scratch;
  const std::string invalidTypes = scratch.file("bad.xml", "<types><interface name=\"X.I\"><bogus/></interface></types>");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"--kernel-id", "banana", "init"},
      {"--kernel-id", "4294967296", "init"},
      {"--bridge"},
      {"--no-such-option", "init"},
      {"init", "serve"},
      {"serve", "--export", "calculator"},
      {"serve", "--export", "echo:"},
      {"serve", "--export", "echo:No.Such.Interface"},
      {"serve", "--types", "/nonexistent/types.xml"},
      {"serve", "--types", invalidTypes},
      {"serve", "--export", "calc", "--ref-file", "/nonexistent/refs.txt"},
      {"serve", "--export", "calc", "--stats-file", "/nonexistent/stats.json"},
      {"serve", "--stats-file"},
      {"init", "--export", "calc"},
      {"init", "--stats-file", scratch.path() + "/stats.json"},
  };
  for (const std::vector<std::string>& args : cases) {
    HostProcess host(args);
    ASSERT_TRUE(host.started());
    EXPECT_EQ(2, host.wait()) << host.output();
    EXPECT_EQ(0u, host.output().rfind("zoahost: ", 0)) << host.output();
  }
}

TEST(ZoaHost, UnloadableBridgeIsAFailure) {
  HostProcess host({"--bridge", "/nonexistent/libThriftRpcZOABin.so", "init"});
  ASSERT_TRUE(host.started());
  EXPECT_EQ(1, host.wait()) << host.output();
  EXPECT_NE(std::string::npos, host.output().find("cannot load the bridge")) << host.output();
}

}  // namespace
