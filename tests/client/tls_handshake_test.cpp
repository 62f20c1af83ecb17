// Real handshakes between the bridge's TLS factories and between a factory and a
// plain OpenSSL peer: the single suite, the protocol bounds and the trust decision.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include <thrift/Thrift.h>
#include <thrift/transport/TSSLServerSocket.h>
#include <thrift/transport/TSSLSocket.h>
#include <thrift/transport/TTransportException.h>

#include "support/ScopedSigpipeBlock.h"
#include "Client/TransportSecurity.h"
#include "support/RawTls.h"
#include "support/TestCertificates.h"

namespace {

using apache::thrift::TException;
using apache::thrift::transport::TSSLServerSocket;
using apache::thrift::transport::TTransport;
using zoatest::RawServer;
using zoatest::ScopedEnv;
using zoatest::TestCertificates;
namespace tr = ZOA::Framework::Remoting::ThriftRpc;

// A bridge TLS server socket on 127.0.0.1 that serves one connection: it reads "ping"
// and answers "pong". Its failure text, if any, is kept for the test.
class FactoryServer {
 public:
  explicit FactoryServer(char kind)
      : m_socket(std::make_shared<TSSLServerSocket>("127.0.0.1", 0,
                                                    tr::createSSLSocketFactory("server", kind))) {
    m_socket->listen();
    m_port = m_socket->getPort();
    m_thread = std::thread([this] { serveOne(); });
  }
  ~FactoryServer() { finish(); }
  int port() const { return m_port; }
  void finish() {
    if (!m_thread.joinable()) return;
    m_socket->interrupt();
    m_thread.join();
    m_socket->close();
  }
  bool served() const { return m_served; }
  std::string error() const { return m_error; }

 private:
  void serveOne() {
    zoatest::blockSigpipeInThisThread();
    try {
      std::shared_ptr<TTransport> conn = m_socket->accept();
      uint8_t buf[4];
      conn->readAll(buf, 4);
      conn->write(reinterpret_cast<const uint8_t*>("pong"), 4);
      conn->flush();
      m_served = true;
      conn->close();
    } catch (const TException& e) {
      m_error = e.what();
    }
  }

  std::shared_ptr<TSSLServerSocket> m_socket;
  int m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_served{false};
  std::string m_error;  // written by the server thread before finish() joins it
};

// "ping" / "pong" over a bridge client socket; "" or the failure text.
std::string factoryClientExchange(char kind, int port) {
  try {
    auto socket = tr::createSSLSocketFactory("client", kind)->createSocket("127.0.0.1", port);
    socket->open();
    socket->write(reinterpret_cast<const uint8_t*>("ping"), 4);
    socket->flush();
    uint8_t buf[4];
    socket->readAll(buf, 4);
    socket->close();
    return std::string(reinterpret_cast<char*>(buf), 4) == "pong" ? "" : "bad reply";
  } catch (const TException& e) {
    return e.what();
  }
}

class TlsHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("CertDir", certs.userDir());
    env.set("Resource", certs.resourceWithout() + ":" + certs.resourceWith());
  }
  const TestCertificates& certs = TestCertificates::get();
  ScopedEnv env;
};

TEST_F(TlsHandshakeTest, BridgeClientAndServerTalkOverBothKinds) {
  for (char kind : {'S', 'W'}) {
    SCOPED_TRACE(kind);
    FactoryServer server(kind);
    EXPECT_EQ(factoryClientExchange(kind, server.port()), "");
    server.finish();
    EXPECT_TRUE(server.served()) << server.error();
  }
}

TEST_F(TlsHandshakeTest, ServerNegotiatesOnlyAes256ShaOverTls12) {
  FactoryServer server('W');
  // A client offering everything OpenSSL has, TLS 1.3 included, still gets the one suite.
  auto client = zoatest::rawConnect(server.port(), nullptr);
  ASSERT_TRUE(client->handshakeOk) << client->error;
  EXPECT_EQ(client->cipher(), "AES256-SHA");
  EXPECT_EQ(client->version(), "TLSv1.2");
  zoatest::ScopedSigpipeBlock guard;
  SSL_write(client->ssl.get(), "ping", 4);
  char buf[4];
  EXPECT_EQ(SSL_read(client->ssl.get(), buf, 4), 4);
}

TEST_F(TlsHandshakeTest, ServerRefusesClientsWithoutTheSuite) {
  struct Offer {
    const char* name;
    void (*configure)(SSL_CTX*);
  };
  const Offer offers[] = {
      {"AES128-SHA only",
       [](SSL_CTX* ctx) {
         SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
         SSL_CTX_set_cipher_list(ctx, "AES128-SHA");
       }},
      {"ECDHE suites only",
       [](SSL_CTX* ctx) {
         SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
         SSL_CTX_set_cipher_list(ctx, "ECDHE-RSA-AES256-GCM-SHA384");
       }},
      {"TLS 1.3 only", [](SSL_CTX* ctx) { SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION); }},
  };
  for (const Offer& offer : offers) {
    SCOPED_TRACE(offer.name);
    FactoryServer server('W');
    auto client = zoatest::rawConnect(server.port(), offer.configure);
    EXPECT_FALSE(client->handshakeOk) << client->cipher();
    server.finish();
    EXPECT_FALSE(server.served());
    EXPECT_NE(server.error(), "");
  }
}

TEST_F(TlsHandshakeTest, ClientOffersOnlyTheSuiteAndSendsThePeerAddress) {
  // A server with OpenSSL's defaults would pick a stronger suite and TLS 1.3 if offered.
  RawServer server(certs.kweDir() + "/kwe_public_cert.pem", certs.kweDir() + "/kwe_private_key.pem");
  EXPECT_EQ(factoryClientExchange('W', server.port()), "");
  server.finish();
  EXPECT_TRUE(server.ok);
  EXPECT_EQ(server.cipher, "AES256-SHA");
  EXPECT_EQ(server.version, "TLSv1.2");
  EXPECT_EQ(server.serverName, "127.0.0.1");
}

TEST_F(TlsHandshakeTest, ClientRefusesAServerWithAnotherCertificate) {
  // The server presents the 'S' identity; a 'W' client trusts only the kwe certificate.
  RawServer server(certs.userDir() + "/user_public_cert.pem", certs.userDir() + "/user_private_key.pem");
  const std::string error = factoryClientExchange('W', server.port());
  EXPECT_NE(error, "");
  EXPECT_NE(error.find("certificate verify failed"), std::string::npos) << error;
  server.finish();
  EXPECT_FALSE(server.ok);
}

TEST_F(TlsHandshakeTest, ClientTrustingAnotherCertificateCannotConnect) {
  FactoryServer server('S');
  env.set("CertDir", certs.otherDir());
  EXPECT_NE(factoryClientExchange('S', server.port()), "");
  server.finish();
  EXPECT_FALSE(server.served());
}

// Regression: a server that went away made the client's next write (or its
// close_notify) raise SIGPIPE on the host thread, which ended the host process.
TEST_F(TlsHandshakeTest, ClientSurvivesAServerThatVanished) {
  RawServer server(certs.kweDir() + "/kwe_public_cert.pem", certs.kweDir() + "/kwe_private_key.pem");
  server.vanishAfterPing();
  auto socket = tr::createSSLSocketFactory("client", 'W')->createSocket("127.0.0.1", server.port());
  socket->open();
  socket->write(reinterpret_cast<const uint8_t*>("ping"), 4);
  socket->flush();
  server.finish();
  // The read takes the reset; every write after it fails with EPIPE, which without
  // the guard is the signal.
  uint8_t buf[4];
  EXPECT_THROW(socket->readAll(buf, 4), TException);
  bool threw = false;
  try {
    for (int i = 0; i < 3; ++i) {
      socket->write(reinterpret_cast<const uint8_t*>("more"), 4);
      socket->flush();
    }
  } catch (const TException&) {
    threw = true;
  }
  EXPECT_TRUE(threw);
  socket->close();
  // Nothing is left pending that could be delivered later.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// The thread's signal mask as it stands.
sigset_t currentMask() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return mask;
}

// Regression: a connection thread of a bridge server writing its reply to a client that
// had gone raised SIGPIPE, unless the thread happened to block it. The bridge's server
// sockets send without the signal, on a thread whose mask leaves SIGPIPE open and
// stays as it was.
TEST_F(TlsHandshakeTest, ServerSocketSurvivesAClientThatVanished) {
  auto listener = std::make_shared<TSSLServerSocket>("127.0.0.1", 0, tr::createSSLSocketFactory("server", 'W'));
  listener->listen();
  std::string failure;
  std::atomic<bool> clientGone{false};
  bool maskOpen = false;
  bool maskKept = false;
  std::thread serving([&] {
    sigset_t open;
    sigemptyset(&open);
    sigaddset(&open, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &open, nullptr);
    const sigset_t before = currentMask();
    maskOpen = sigismember(&before, SIGPIPE) == 0;
    try {
      std::shared_ptr<TTransport> conn = listener->accept();
      uint8_t buf[4];
      conn->readAll(buf, 4);
      while (!clientGone.load()) std::this_thread::yield();
      // The first write after the client's close draws its reset; the next ones meet EPIPE.
      for (int i = 0; i < 50; ++i) {
        conn->write(reinterpret_cast<const uint8_t*>("pong"), 4);
        conn->flush();
      }
      failure = "every write succeeded";
    } catch (const TException& e) {
      failure = e.what();
    }
    const sigset_t after = currentMask();
    maskKept = sigismember(&after, SIGPIPE) == sigismember(&before, SIGPIPE);
  });
  {
    auto client = zoatest::rawConnect(listener->getPort(), nullptr);
    ASSERT_TRUE(client->handshakeOk) << client->error;
    zoatest::ScopedSigpipeBlock guard;  // the raw client's own write
    SSL_write(client->ssl.get(), "ping", 4);
  }
  clientGone = true;
  serving.join();
  listener->close();
  EXPECT_TRUE(maskOpen);
  EXPECT_TRUE(maskKept);
  EXPECT_NE(failure, "every write succeeded");
  EXPECT_NE(failure, "");
}

}  // namespace
