// The BridgeServer service end to end: a peer built on the generated client talks to
// this process's running bridge servers at the address the registry publishes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "BridgeServer.h"
#include "Client/TransportSecurity.h"
#include "Frame/Trace.h"
#include "support/TestCertificates.h"
#include "server/RegistryTestSupport.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Kernel.h"
#include "ZOA/Services/EnvironmentRegistryService.h"

namespace {

using zoatest::TestStub;
using zoatest::traced;
namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using thr::ThriftServerUtil;

// Stubs exported under this id land on the 'U' server, unless a secure name pair claims them for
// 'S'.
constexpr ZOA::ZOAUUID kTestInterface{0xa1a2a3a4a5a6a7a8ULL, 0xb1b2b3b4b5b6b7b8ULL};

ThriftServerUtil& registry() { return ThriftServerUtil::getInstance(); }

// Index 0 is 'W', 1 is 'S', and anything else falls through to 2, the plain 'U' server, so a
// mistyped kind yields the plain port instead of an error. A port of -1 means that server is not
// running.
int32_t portOf(char kind) { return registry().serverPort(kind == 'W' ? 0 : kind == 'S' ? 1 : 2); }

// A peer process's connection to one of our servers.
class Peer {
 public:
  // The kind picks both the port and the transport: 'U' gets a bare TCP socket, while other kinds
  // get a TLS socket from a factory set up for the client role. The connection is opened here, so
  // a server that can't be reached makes the constructor throw and no Peer exists.
  explicit Peer(char kind) {
    std::shared_ptr<TSocket> socket;
    if (kind == 'U') {
      socket = std::make_shared<TSocket>(registry().addr(), portOf(kind));
    } else {
      m_factory = thr::createSSLSocketFactory("client", kind);
      socket = m_factory->createSocket(registry().addr(), portOf(kind));
    }
    m_transport = std::make_shared<TBufferedTransport>(socket);
    client = std::make_unique<thr::BridgeServerClient>(std::make_shared<TBinaryProtocol>(m_transport));
    m_transport->open();
  }
  // Closing in the destructor body ends the connection while the members still exist. Tests use a
  // scope around a Peer to decide when this happens.
  ~Peer() { m_transport->close(); }

  std::unique_ptr<thr::BridgeServerClient> client;

 private:
  std::shared_ptr<apache::thrift::transport::TSSLSocketFactory> m_factory;  // outlives the socket
  std::shared_ptr<TTransport> m_transport;
};

using zoatest::thrown;

// Builds the error text the server is expected to send. The key joins reference and port, so the
// caller must pass the port of the server that received the call, not the one in the POR. For an
// overlong reference the caller passes the already shortened text.
std::string notFound(const std::string& reference, int32_t port) {
  return "ThriftServerUtil::lookupProxy( proxy " + ThriftServerUtil::proxyKey(reference, port) +
         " not found";
}

class BridgeService : public testing::Test {
 protected:
  // One set of servers is shared by the whole suite. The environment variables and the trace
  // capture come before startServer, so the start runs with both in place. The result is stored
  // here and asserted in SetUp, so that each test reports a failed start itself.
  static void SetUpTestSuite() {
    const zoatest::TestCertificates& certificates = zoatest::TestCertificates::get();
    ::setenv("CertDir", certificates.userDir().c_str(), 1);
    ::setenv("Resource", certificates.resourceWith().c_str(), 1);
    zoatest::traceCapture();
    s_started = registry().startServer(5, nullptr);
  }
  static void TearDownTestSuite() { EXPECT_EQ(registry().stopServers(), 0); }

  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    // A fatal failure in SetUp makes gtest skip the test body, so no test tries to connect to a
    // server that is not there.
    ASSERT_EQ(s_started, 0) << "the bridge servers did not start";
  }

  static int32_t s_started;
};
// Starts as a failure value, since 0 means success and must come from startServer itself.
int32_t BridgeService::s_started = -1;

TEST_F(BridgeService, NoOpAnswersZeroOnEveryServer) {
  // 'S' is left out because that server starts on demand. SecureServerServesObjectsNamedByAPair
  // makes the same call once its export has brought it up.
  for (char kind : {'U', 'W'}) {
    Peer peer(kind);
    EXPECT_EQ(peer.client->hackToBypassSelfSignedCertificatesOnFirstCall(), 0) << kind;
  }
}

TEST_F(BridgeService, UnknownReferenceComesBackAsThrException2001) {
  Peer peer('U');
  // The server info stays at its defaults, so the outcome depends on the reference alone, which no
  // stub in the table has.
  thr::ZOA_POR por;
  por.reference = "00000000DEADBEEF";
  const std::string message = notFound(por.reference, portOf('U'));
  // Compares the code and the full text, so each operation below must fail in the same lookup with
  // the same wording.
  auto expectNotFound = [&](const thr::ThrException& e) {
    EXPECT_EQ(e.errorCode, 2026002001);
    EXPECT_EQ(e.errorText, message);
  };
  expectNotFound(thrown([&] { peer.client->addReference(por); }));
  expectNotFound(thrown([&] { peer.client->holdReference(por); }));
  expectNotFound(thrown([&] { peer.client->releaseReference(por); }));
  expectNotFound(thrown([&] { peer.client->checkTypeCode(por, "T"); }));
  expectNotFound(thrown([&] { peer.client->pushTypeCode(por, "T", "<x/>"); }));
  std::string text;
  expectNotFound(thrown([&] { peer.client->getInterface(text, por, "I"); }));
  thr::OutArg out;
  expectNotFound(thrown([&] { peer.client->invoke(out, por, 0, "in"); }));
  // Besides the exception sent to the peer, invoke writes a line of its own that names the server
  // and repeats the lookup message.
  EXPECT_TRUE(traced("*** BridgeServerHandler::invoke: [" + registry().serverIdFor(por) +
                     "]: caught thrift exception: " + message + ", fatal internal error ***"))
      << zoatest::tracedLines();

  // A reference far longer than any real one fails the same clean way; the error text
  // quotes only its first 256 bytes and its length.
  por.reference = std::string(100000, '7');
  const thr::ThrException longOne = thrown([&] { peer.client->addReference(por); });
  EXPECT_EQ(longOne.errorCode, 2026002001);
  // The cut applies to the reference alone: the port still follows in full after the byte count.
  EXPECT_EQ(longOne.errorText, notFound(std::string(256, '7') + "... (100000 bytes)", portOf('U')));
}

// The table key includes the port of the server that took the call. The stub is stored under its
// reference and the 'U' port, so the same reference arriving at 'W' makes a key that is not in the
// table, and the error text names the 'W' port.
TEST_F(BridgeService, ReferenceFromAnotherServerIsRefused) {
  TestStub* stub = TestStub::exported("Calc", "Calc.ICalc", kTestInterface);
  ASSERT_EQ(stub->por().serverInfo.attributes.at("sec"), "U");
  Peer other('W');
  const thr::ThrException e = thrown([&] { other.client->addReference(stub->por()); });
  EXPECT_EQ(e.errorCode, 2026002001);
  EXPECT_EQ(e.errorText, notFound(stub->por().reference, portOf('W')));

  Peer own('U');
  own.client->releaseReference(stub->por());  // never referenced: its life ends
}

// Follows one stub through its whole life. The reference count goes 1 on add, 2 on hold, stays 2
// when the next add claims the hold, then drops to 1 and 0 on the two releases, the last of which
// destroys the stub.
TEST_F(BridgeService, EveryOperationReachesTheStub) {
  // Live stubs are compared with this starting count, so stubs left from elsewhere in the process
  // don't disturb the result.
  const int aliveBefore = TestStub::alive();
  TestStub* stub = TestStub::exported("Calc", "Calc.ICalc", kTestInterface);
  // A copy, because the last lines still need the POR after the stub has been destroyed.
  const thr::ZOA_POR por = stub->por();
  Peer peer('U');

  peer.client->addReference(por);
  EXPECT_EQ(stub->refCount(), 1);
  // A hold counts as a reference and is also noted separately, so that the add that follows can
  // take it over without raising the total.
  peer.client->holdReference(por);
  EXPECT_EQ(stub->refCount(), 2);
  EXPECT_EQ(stub->holdCount(), 1);
  peer.client->addReference(por);  // claims the held reference
  EXPECT_EQ(stub->refCount(), 2);
  EXPECT_EQ(stub->holdCount(), 0);

  EXPECT_EQ(peer.client->checkTypeCode(por, "Known.Type"), 1);
  EXPECT_EQ(peer.client->checkTypeCode(por, "Unknown.Type"), 0);
  EXPECT_EQ(peer.client->pushTypeCode(por, "T", "<types/>"), 0);
  EXPECT_EQ(stub->lastPushed, "T=<types/>");
  // The stub answers 1 for an empty type text, and that result comes back as a plain return value,
  // not as an exception.
  EXPECT_EQ(peer.client->pushTypeCode(por, "T", ""), 1);

  std::string text;
  peer.client->getInterface(text, por, "Other.Intf");
  EXPECT_EQ(text, "1 2__Thrift__a:1-B/");
  // Filled beforehand so that the empty result proves the reply overwrote the string.
  text = "stale";
  peer.client->getInterface(text, por, "Not.Supported");
  EXPECT_EQ(text, "");  // the stub's error code is not sent, only the empty text

  thr::OutArg out;
  // The explicit length is needed because the first byte is zero: without it the string would be
  // empty. The echo shows that zero bytes and bytes above 0x7f survive the trip.
  const std::string blob("\x00\x01\xff", 3);
  peer.client->invoke(out, por, TestStub::kEcho, blob);
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(out.outVals, blob);
  // An exception value is an ordinary reply: error is 1 and outVals carries the encoded value, so
  // nothing is thrown in the client. The expected bytes hold a zero as well, hence the length of
  // 4.
  peer.client->invoke(out, por, TestStub::kExceptionValue, "");
  EXPECT_EQ(out.error, 1);
  EXPECT_EQ(out.outVals, std::string("\x01\x02\x00\x03", 4));

  // Exceptions that escape the stub do reach the client as ThrException. A ZOASystemException
  // gives 2003 and keeps its own message; the other kind gives 2004 and a fixed text, so its
  // details stay on the server.
  thr::ThrException e = thrown([&] { peer.client->invoke(out, por, TestStub::kSystemException, ""); });
  EXPECT_EQ(e.errorCode, 2026002003);
  EXPECT_EQ(e.errorText, "host said no");
  EXPECT_TRUE(traced("*** BridgeServerHandler::invoke: [" + registry().serverIdFor(por) +
                     "]: caught ZOASystemException: host said no ***"));
  e = thrown([&] { peer.client->invoke(out, por, TestStub::kOtherException, ""); });
  EXPECT_EQ(e.errorCode, 2026002004);
  EXPECT_EQ(e.errorText, "invoke, unknown exception");
  EXPECT_TRUE(traced("*** BridgeServerHandler::invoke: unknown exception"));
  // The trace prints the short code 2004, while the peer sees 2026002004, which is 2026000000 +
  // 2004.
  EXPECT_TRUE(traced("*** throwException: throwing ThrException[2004, invoke, unknown exception***"));

  peer.client->releaseReference(por);
  EXPECT_EQ(TestStub::alive(), aliveBefore + 1);
  peer.client->releaseReference(por);  // the last one: out of the table and destroyed
  EXPECT_EQ(TestStub::alive(), aliveBefore);
  // The stub pointer is dangling by now, so the check goes through the copied POR: its key must be
  // unknown again.
  EXPECT_EQ(thrown([&] { peer.client->addReference(por); }).errorCode, 2026002001);
}

// A restarted process may place a new stub at an old stub's address and port; its start
// stamp tells the old reference apart. Every operation that names a stub refuses a POR
// with another stamp as an unknown key, and takes one without a stamp by its key.
TEST_F(BridgeService, EveryOperationRefusesAReferenceOfAnotherStartStamp) {
  const int aliveBefore = TestStub::alive();
  TestStub* stub = TestStub::exported("Calc", "Calc.ICalc", kTestInterface);
  const thr::ZOA_POR own = stub->por();
  ASSERT_EQ(own.serverInfo.attributes.at("sst"), registry().sst());
  thr::ZOA_POR other = own;
  // Picks whichever of two constants differs from the running stamp, so the test holds even if the
  // process has one of them.
  other.serverInfo.attributes["sst"] = registry().sst() == "000000000001" ? "000000000002" : "000000000001";
  thr::ZOA_POR unstamped = own;
  unstamped.serverInfo.attributes.erase("sst");
  Peer peer('U');
  // Two references of our own, so that a release that gets through ends nothing.
  peer.client->addReference(own);
  peer.client->addReference(own);

  // Each call reports what the stub saw and puts the counts back with the own POR.
  using Call = std::function<std::string(const thr::ZOA_POR&)>;
  // One row per operation that names a stub. Each call starts from refCount 2 and holdCount 0 and
  // must return there, because the rows run in sequence on the same stub and the loop checks those
  // counts. The text in reached is what the own and the unstamped POR must both produce.
  const struct {
    const char* operation;
    Call call;
    std::string reached;
  } operations[] = {
      {"addReference",
       [&](const thr::ZOA_POR& p) {
         // Goes from 2 to 3, and the release with the own POR brings it back to 2.
         peer.client->addReference(p);
         const std::string seen = "refCount=" + std::to_string(stub->refCount());
         peer.client->releaseReference(own);
         return seen;
       },
       "refCount=3"},
      {"holdReference",
       [&](const thr::ZOA_POR& p) {
         peer.client->holdReference(p);
         const std::string seen = "refCount=" + std::to_string(stub->refCount()) +
                                  " holdCount=" + std::to_string(stub->holdCount());
         // The hold leaves refCount 3 and holdCount 1. This add claims the hold, giving 3 and 0,
         // and the release then gives 2 and 0. A release alone would leave the hold standing.
         peer.client->addReference(own);
         peer.client->releaseReference(own);
         return seen;
       },
       "refCount=3 holdCount=1"},
      {"releaseReference",
       [&](const thr::ZOA_POR& p) {
         // Goes from 2 to 1, so the stub survives, and the add restores 2.
         peer.client->releaseReference(p);
         const std::string seen = "refCount=" + std::to_string(stub->refCount());
         peer.client->addReference(own);
         return seen;
       },
       "refCount=1"},
      {"checkTypeCode",
       [&](const thr::ZOA_POR& p) { return std::to_string(peer.client->checkTypeCode(p, "Known.Type")); },
       "1"},
      {"pushTypeCode",
       [&](const thr::ZOA_POR& p) {
         // Cleared so that text from an earlier push can't pass for the result of this one.
         stub->lastPushed.clear();
         const int32_t result = peer.client->pushTypeCode(p, "T", "<types/>");
         return std::to_string(result) + " " + stub->lastPushed;
       },
       "0 T=<types/>"},
      {"getInterface",
       [&](const thr::ZOA_POR& p) {
         std::string text;
         peer.client->getInterface(text, p, "Other.Intf");
         return text;
       },
       "1 2__Thrift__a:1-B/"},
      {"invoke",
       [&](const thr::ZOA_POR& p) {
         thr::OutArg out;
         peer.client->invoke(out, p, TestStub::kEcho, "abc");
         return std::to_string(out.error) + " " + out.outVals;
       },
       "0 abc"},
  };
  // The text names the key and says nothing of the stamp, so a peer can't tell a wrong stamp from
  // an unknown reference.
  const std::string message = notFound(own.reference, portOf('U'));
  for (const auto& op : operations) {
    EXPECT_EQ(op.call(own), op.reached) << op.operation << ", own stamp";
    EXPECT_EQ(op.call(unstamped), op.reached) << op.operation << ", no stamp";
    // The first remote call inside the lambda throws, so its restoring steps don't run. The counts
    // must therefore still be 2 and 0 because the refused operation left the stub alone.
    const thr::ThrException refused = thrown([&] { op.call(other); });
    EXPECT_EQ(refused.errorCode, 2026002001) << op.operation;
    EXPECT_EQ(refused.errorText, message) << op.operation;
    EXPECT_EQ(stub->refCount(), 2) << op.operation << ": the refusal changed nothing";
    EXPECT_EQ(stub->holdCount(), 0) << op.operation;
  }
  // The lines of a refusal are those of an unknown key.
  EXPECT_TRUE(traced("pid[" + std::to_string(thr::processId()) + "] " + message)) << zoatest::tracedLines();
  EXPECT_TRUE(traced("*** throwException: throwing ThrException[2001, " + message + "***"));
  EXPECT_TRUE(traced("*** BridgeServerHandler::invoke: [" + registry().serverIdFor(other) +
                     "]: caught thrift exception: " + message + ", fatal internal error ***"));

  // These give back the two references taken at the start; the second one destroys the stub.
  peer.client->releaseReference(own);
  peer.client->releaseReference(own);
  EXPECT_EQ(TestStub::alive(), aliveBefore);
}

// Here the interface id decides the server: the security manager id places the stub on 'W',
// although the object name is the same as in the 'U' tests.
TEST_F(BridgeService, KweSecureServerServesTheSecurityManager) {
  const int aliveBefore = TestStub::alive();
  TestStub* stub =
      TestStub::exported("Calc", "Security.IManager", ZOA::HostInterfaceIds::securityManager());
  const thr::ZOA_POR por = stub->por();
  ASSERT_EQ(por.serverInfo.attributes.at("sec"), "W");
  ASSERT_EQ(por.serverInfo.ep.port, portOf('W'));
  Peer peer('W');
  peer.client->addReference(por);
  thr::OutArg out;
  peer.client->invoke(out, por, TestStub::kEcho, "over tls");
  EXPECT_EQ(out.outVals, "over tls");
  peer.client->releaseReference(por);
  EXPECT_EQ(TestStub::alive(), aliveBefore);
}

// A secure name pair makes the first export that matches it start the secure server, and
// a peer then reaches the object over 'S' only.
TEST_F(BridgeService, SecureServerServesObjectsNamedByAPair) {
  auto environment = ZOA::makeService<ZOA::EnvironmentRegistryService>();
  environment->setSecureNamePairs({{"Vault", "*"}});
  // Must come before the export, because the name pairs are consulted when a stub is exported. The
  // pair matches the stub named Vault, with the star accepting its Vault.IStore.
  ZOA::Kernel::instance().registerService(ZOA::EnvironmentRegistryService::serviceName(),
                                          ZOA::CountedRef<ZOA::ZOAIService>(environment));
  const int aliveBefore = TestStub::alive();
  TestStub* stub = TestStub::exported("Vault", "Vault.IStore", kTestInterface);
  const thr::ZOA_POR por = stub->por();
  ASSERT_EQ(por.serverInfo.attributes.at("sec"), "S");
  ASSERT_EQ(por.serverInfo.attributes.at("name"), "tbs_s");
  // -1 would mean the export did not start the secure server.
  ASSERT_NE(portOf('S'), -1);
  ASSERT_EQ(por.serverInfo.ep.port, portOf('S'));

  Peer secure('S');
  EXPECT_EQ(secure.client->hackToBypassSelfSignedCertificatesOnFirstCall(), 0);
  secure.client->addReference(por);
  thr::OutArg out;
  secure.client->invoke(out, por, TestStub::kEcho, "over the secure server");
  EXPECT_EQ(out.error, 0);
  EXPECT_EQ(out.outVals, "over the secure server");

  Peer plain('U');
  // The 'U' server builds its key from its own port and so doesn't find an object that was
  // exported on 'S'.
  EXPECT_EQ(thrown([&] { plain.client->addReference(por); }).errorCode, 2026002001);

  secure.client->releaseReference(por);
  EXPECT_EQ(TestStub::alive(), aliveBefore);
  // The registry is process-wide, so the pair is taken out again to keep it from steering exports
  // in later tests.
  ZOA::Kernel::instance().unregisterService(ZOA::EnvironmentRegistryService::serviceName());
}

// The gated lines of one peer's calls, in a fresh process where the classes are on.
TEST(BridgeServiceTrace, LinesOfOnePeersCalls) {
  ZOA_REQUIRE_NETNS();
  // The child process starts its own servers and stops them itself, since the suite setup and
  // teardown above belong to a different fixture.
  zoatest::inFreshProcess([] {
    ::setenv("DEBUG_THRIFTBRIDGE", "pp:us:fn:pi:si", 1);
    const zoatest::TestCertificates& certificates = zoatest::TestCertificates::get();
    ::setenv("CertDir", certificates.userDir().c_str(), 1);
    ::setenv("Resource", certificates.resourceWith().c_str(), 1);
    zoatest::traceCapture();
    ASSERT_EQ(registry().startServer(9, nullptr), 0);
    TestStub* stub = TestStub::exported("Calc", "Calc.ICalc", kTestInterface);
    const thr::ZOA_POR por = stub->por();
    // The entry lines show the whole POR as text, while the table lines show the key of reference
    // and port, so both forms are prepared for the expected lines.
    const std::string porText = ThriftServerUtil::porToString(por);
    const std::string key = ThriftServerUtil::proxyKey(por.reference, por.serverInfo.ep.port);
    {
      // The scope closes the connection before the lines are checked and the servers are stopped.
      Peer peer('U');
      peer.client->addReference(por);
      thr::OutArg out;
      peer.client->invoke(out, por, TestStub::kEcho, "abc");
      std::string text;
      peer.client->getInterface(text, por, "Other.Intf");
      EXPECT_EQ(peer.client->hackToBypassSelfSignedCertificatesOnFirstCall(), 0);
      peer.client->releaseReference(por);
    }
    const ThriftServerUtil& r = registry();
    // These are matched as parts of captured lines, which is why some stop at "tid=" where a
    // varying thread id follows. Their order is not checked. outArgLen is 3 because the stub
    // echoes "abc".
    const std::string expected[] = {
        "ThriftServerUtil::ThriftServerUtil()",
        "ThriftServerUtil::ThriftServerUtil(), addr=" + r.addr() + "-pid=" + r.pid() + "-sst=" + r.sst(),
        "ThriftServerUtil::startServer, addr=" + r.addr() + ":u" + std::to_string(portOf('U')),
        "ThriftServerUtil::startServer, addr=" + r.addr() + ":w" + std::to_string(portOf('W')),
        "BridgeServerHandler::BridgeServerHandler()",
        "ThriftServerUtil::addProxy(Calc - Calc.ICalc [" + por.reference + "], key[" + key + "])",
        "BridgeServerHandler::addReference(" + porText + "), tid=",
        "ThriftServerUtil::lookupProxy(key[" + key + "])",
        "BridgeServerHandler::invoke(" + porText + ")->method0(...)",
        "BridgeServerHandler::invoke(" + porText + ", mi=0), outArgLen=3, error=0",
        "BridgeServerHandler::getInterface(" + porText + ", Other.Intf), intf_zoa_por=1 2__Thrift__a:1-B/",
        "*** BridgeServerHandler::hackToBypassSelfSignedCertificatesOnFirstCall called",
        "ThriftServerUtil::deleteProxy(Calc - Calc.ICalc [" + key + "])",
    };
    for (const std::string& line : expected) EXPECT_TRUE(traced(line)) << line;
    // The entry line is a message of its own, without the pid prefix, ending in a line end.
    bool entryLine = false;
    for (const std::string& line : zoatest::traceCapture().lines()) {
      // Finding the text at position 0 proves that nothing, such as a pid prefix, stands before
      // it. That match also guarantees a non-empty line, so back() is valid.
      if (line.rfind("BridgeServerHandler::releaseReference(" + porText + "), tid=", 0) == 0 &&
          line.back() == '\n') {
        entryLine = true;
      }
    }
    EXPECT_TRUE(entryLine) << zoatest::tracedLines();
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

// Regression: an unknown reference key was repeated whole in every line and in the
// error text (a 50 MB key raised the server by 424 MB and wrote 150 MB of log), and the
// entry lines, written without the prefix, carried a key's line breaks into the log.
TEST(BridgeServiceTrace, PeerTextsAreQuotedWithABoundAndEscaped) {
  ZOA_REQUIRE_NETNS();
  zoatest::inFreshProcess([] {
    ::setenv("DEBUG_THRIFTBRIDGE", "pp:us:fn:pi", 1);
    const zoatest::TestCertificates& certificates = zoatest::TestCertificates::get();
    ::setenv("CertDir", certificates.userDir().c_str(), 1);
    ::setenv("Resource", certificates.resourceWith().c_str(), 1);
    zoatest::traceCapture();
    ASSERT_EQ(registry().startServer(9, nullptr), 0);
    // An empty reference leaves just the port suffix of a key, which can then be appended to any
    // quoted reference.
    const std::string port = thr::ThriftServerUtil::proxyKey("", portOf('U'));  // "-" and 5 digits
    const std::string quoted = std::string(256, 'K') + "... (4194304 bytes)";
    thr::ZOA_POR por;
    // The first 256 bytes are 'K' and the rest 'k', for a total of 4 << 20 = 4194304 bytes. A
    // quote cut too late would show a lower-case letter, and one cut too early would lack some
    // capitals.
    por.reference = std::string(256, 'K') + std::string((4u << 20) - 256, 'k');
    const std::string message = "ThriftServerUtil::lookupProxy( proxy " + quoted + port + " not found";
    {
      Peer peer('U');
      const thr::ThrException added = thrown([&] { peer.client->addReference(por); });
      EXPECT_EQ(added.errorCode, 2026002001);
      EXPECT_EQ(added.errorText, message);
      thr::OutArg out;
      EXPECT_EQ(thrown([&] { peer.client->invoke(out, por, 0, "in"); }).errorText, message);
    }
    // The POR has no server info, so its text begins with an empty address and port 0, giving
    // ":0-" before the quoted key. The lookup lines instead end with the real port of the server
    // that was called.
    const std::string lines[] = {
        "BridgeServerHandler::addReference(:0-" + quoted + "/), tid=",
        "ThriftServerUtil::lookupProxy(key[" + quoted + port + "])",
        "pid[" + std::to_string(thr::processId()) + "] " + message,
        "*** throwException: throwing ThrException[2001, " + message + "***",
        "BridgeServerHandler::invoke(:0-" + quoted + "/), tid=",
        "*** BridgeServerHandler::invoke: [" + registry().serverIdFor(por) +
            "]: caught thrift exception: " + message + ", fatal internal error ***",
    };
    for (const std::string& line : lines) EXPECT_TRUE(traced(line)) << line;
    for (const std::string& line : zoatest::traceCapture().lines()) {
      // Applies to each captured line, not just those listed above, so a line that repeated the
      // key whole would fail here. The failure output is itself cut to 200 characters.
      EXPECT_LT(line.size(), 1024u) << line.substr(0, 200);
    }

    // A key with a line break: one line each, the break written as \x0a.
    por.reference = "0001\npid[1] forged";
    {
      Peer peer('U');
      // The exception is expected and dropped; this part looks at the trace alone.
      thrown([&] { peer.client->addReference(por); });
    }
    // The doubled backslash makes this the four characters \x0a, not a line break.
    const std::string escaped = "0001\\x0apid[1] forged";
    EXPECT_TRUE(traced("BridgeServerHandler::addReference(:0-" + escaped + "/), tid="))
        << zoatest::tracedLines();
    EXPECT_TRUE(traced("ThriftServerUtil::lookupProxy( proxy " + escaped + port + " not found"));
    for (const std::string& line : zoatest::traceCapture().lines()) {
      EXPECT_EQ(line.find("\npid[1] forged"), std::string::npos) << line;
      // A captured message may have no line break or a single one as its last character. One
      // anywhere earlier means that a peer's text has split the line.
      const size_t lineEnd = line.find('\n');
      EXPECT_TRUE(lineEnd == std::string::npos || lineEnd + 1 == line.size()) << line;
    }
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

}  // namespace
