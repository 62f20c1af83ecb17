// Bridge servers of the TLS kinds: a failed TLS set-up, a 'W' server that serves its
// one cipher suite, and a server that outlives clients that vanish mid-reply.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <string>

#include <thrift/transport/TSSLSocket.h>

#include "support/ScopedSigpipeBlock.h"
#include "Client/TransportSecurity.h"
#include "Server/T_Server.h"
#include "support/RawTls.h"
#include "support/TestCertificates.h"
#include "support/PrivateNetwork.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"

namespace {

namespace tr = ZOA::Framework::Remoting::ThriftRpc;
using tr::T_Server;
using zoatest::ScopedEnv;
using zoatest::TestCertificates;

// The line goes to the host's logger (here the tests' capture), not to the standard
// output of the host program.
TEST(TServerTlsSetupTest, AFailedTlsSetUpIsPrintedAndNoPortIsTried) {
  ScopedEnv env;
  env.unset("Resource");
  env.unset("CertDir");
  const struct {
    const char* name;
    char kind;
    const char* reason;
  } cases[] = {
      {"tbs_w", 'W', "Could not find ZOA 'certificates' directory in any resource directory."},
      {"tbs_s", 'S', "Configuration variable 'CertDir' is not set."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    T_Server server(c.name, c.kind);
    zoatest::traceCapture().clear();
    testing::internal::CaptureStdout();
    const int32_t result = server.start(0, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(server.state(), T_Server::Limbo);
    EXPECT_EQ(server.port(), 0);
    const std::vector<std::string> lines = zoatest::traceCapture().lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        std::string("T_Server::start: TException: secure transport init failed: ") + c.reason),
              lines.end())
        << zoatest::tracedLines();
    EXPECT_EQ(out, "");
  }
}

// Records, on each connection thread, whether SIGPIPE is blocked there.
class ProbedServer : public T_Server {
 public:
  using T_Server::T_Server;
  void* createContext(std::shared_ptr<apache::thrift::protocol::TProtocol>,
                      std::shared_ptr<apache::thrift::protocol::TProtocol>) override {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    (sigismember(&mask, SIGPIPE) == 1 ? blocked : unblocked)++;
    return nullptr;
  }
  std::atomic<int> blocked{0};
  std::atomic<int> unblocked{0};
};

// A call of an unknown method, as bytes of the binary protocol (strict, seqid 0, an
// empty argument struct).
std::string unknownCall(const std::string& name) {
  std::string bytes("\x80\x01\x00\x01", 4);
  const uint32_t n = static_cast<uint32_t>(name.size());
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((n >> shift) & 0xff);
  bytes += name;
  bytes += std::string("\x00\x00\x00\x00\x00", 5);
  return bytes;
}

class TServerTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOA_ENTER_PRIVATE_NETWORK();
    env.set("CertDir", certs.userDir());
    env.set("Resource", certs.resourceWithout() + ":" + certs.resourceWith());
  }
  // An unknown-method exchange over a bridge client socket of the kind.
  static std::string exchange(char kind, int port) {
    auto socket = tr::createSSLSocketFactory("client", kind)->createSocket("127.0.0.1", port);
    socket->open();
    std::string result = zoatest::callUnknownMethod(socket, "foo");
    socket->close();
    return result;
  }
  const TestCertificates& certs = TestCertificates::get();
  ScopedEnv env;
};

TEST_F(TServerTlsTest, SecureServersServeTheirKind) {
  T_Server kwe("tbs_w", 'W');
  T_Server secure("tbs_s", 'S');
  ASSERT_EQ(kwe.start(0, nullptr), 0);
  ASSERT_EQ(secure.start(0, nullptr), 0);
  EXPECT_EQ(kwe.port(), 32768);
  EXPECT_EQ(secure.port(), 32769);
  EXPECT_EQ(exchange('W', 32768), "Invalid method name: 'foo'");
  EXPECT_EQ(exchange('S', 32769), "Invalid method name: 'foo'");
  // Each server presents its own kind's certificate only.
  EXPECT_THROW(exchange('S', 32768), apache::thrift::TException);

  auto raw = zoatest::rawConnect(32768, nullptr);
  ASSERT_TRUE(raw->handshakeOk) << raw->error;
  EXPECT_EQ(raw->cipher(), "AES256-SHA");
  raw.reset();
  EXPECT_EQ(kwe.stop(), 0);
  EXPECT_EQ(secure.stop(), 0);
}

// Regression: a client that vanished before reading its reply made the server's
// write raise SIGPIPE, which ended the process.
TEST_F(TServerTlsTest, ServerOutlivesClientsThatVanishMidReply) {
  ProbedServer server("tbs_w", 'W');
  ASSERT_EQ(server.start(0, nullptr), 0);
  {
    zoatest::ScopedSigpipeBlock guard;  // the test's own raw client writes as well
    // A long method name makes a reply of many TLS records, so the server is still
    // writing when the reset arrives and writes on into the dead connection.
    const std::string call = unknownCall(std::string(200000, 'x'));
    for (int round = 0; round < 4; ++round) {
      auto raw = zoatest::rawConnect(server.port(), nullptr);
      ASSERT_TRUE(raw->handshakeOk) << raw->error;
      ASSERT_EQ(SSL_write(raw->ssl.get(), call.data(), static_cast<int>(call.size())),
                static_cast<int>(call.size()));
      if (round % 2 == 0) {
        char first;
        ASSERT_EQ(SSL_read(raw->ssl.get(), &first, 1), 1);
      }
      raw->fd.abort();
    }
  }
  EXPECT_EQ(exchange('W', server.port()), "Invalid method name: 'foo'");
  EXPECT_EQ(server.stop(), 0);
  EXPECT_GE(server.blocked.load(), 5);
  EXPECT_EQ(server.unblocked.load(), 0);
}

}  // namespace
