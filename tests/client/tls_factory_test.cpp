// Building TLS socket factories for kinds 'S' and 'W': where the files are looked
// for, what each missing or broken file reports, and which key forms load.
#include <gtest/gtest.h>

#include <openssl/err.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <thrift/Thrift.h>
#include <thrift/transport/TSSLSocket.h>

#include "Client/TransportSecurity.h"
#include "Client/ZOASSLSocketFactory.h"
#include "support/ScratchDir.h"
#include "support/TestCertificates.h"

namespace {

using apache::thrift::TException;
using apache::thrift::transport::TSSLException;
using apache::thrift::transport::TTransportException;
using zoatest::readLines;
using zoatest::ScopedEnv;
using zoatest::TestCertificates;
namespace tr = ZOA::Framework::Remoting::ThriftRpc;

std::string copyInto(const std::string& dir, const std::string& from, const std::string& name) {
  std::filesystem::copy_file(from, dir + "/" + name);
  return dir + "/" + name;
}

std::string factoryError(const std::string& role, char kind) {
  try {
    tr::createSSLSocketFactory(role, kind);
  } catch (const TException& e) {
    return e.what();
  }
  return "<no exception>";
}

class TlsFactoryTest : public ::testing::Test {
 protected:
  const TestCertificates& certs = TestCertificates::get();
  ScopedEnv env;
};

TEST_F(TlsFactoryTest, FindsTheFirstResourceDirectoryWithCertificates) {
  env.set("Resource", certs.resourceWithout() + ":" + certs.resourceWith());
  EXPECT_EQ(tr::getCertificatesDirectory('W'), certs.resourceWith() + "/certificates");
  EXPECT_EQ(tr::ZOA_SSL_Util::publicCertificatePath(tr::getCertificatesDirectory('W'), 'W'),
            certs.resourceWith() + "/certificates/kwe_public_cert.pem");
  env.set("CertDir", certs.userDir());
  EXPECT_EQ(tr::getCertificatesDirectory('S'), certs.userDir());
}

// Each case sets up the environment and names the exact failure text it expects.
struct FailureCase {
  const char* name;
  std::function<void(const TestCertificates&, ScopedEnv&)> setUp;
  const char* role;
  char kind;
  std::function<std::string(const TestCertificates&)> expected;
};

TEST_F(TlsFactoryTest, ReportsEachMissingPieceWithItsOwnText) {
  const std::vector<FailureCase> cases = {
      {"CertDir unset", [](const TestCertificates&, ScopedEnv& e) { e.unset("CertDir"); },
       "server", 'S',
       [](const TestCertificates&) {
         return std::string("Configuration variable 'CertDir' is not set.");
       }},
      {"CertDir unset, client", [](const TestCertificates&, ScopedEnv& e) { e.unset("CertDir"); },
       "client", 'S',
       [](const TestCertificates&) {
         return std::string("Configuration variable 'CertDir' is not set.");
       }},
      {"no certificates directory",
       [](const TestCertificates& c, ScopedEnv& e) { e.set("Resource", c.resourceWithout()); },
       "server", 'W',
       [](const TestCertificates&) {
         return std::string(
             "Could not find ZOA 'certificates' directory in any resource directory.");
       }},
      {"Resource unset", [](const TestCertificates&, ScopedEnv& e) { e.unset("Resource"); },
       "client", 'W',
       [](const TestCertificates&) {
         return std::string(
             "Could not find ZOA 'certificates' directory in any resource directory.");
       }},
      {"server certificate missing",
       [](const TestCertificates& c, ScopedEnv& e) { e.set("CertDir", c.scratchDir("nocert")); },
       "server", 'S',
       [](const TestCertificates& c) {
         return "public certificate '" + c.root() +
                "/scratch/nocert/user_public_cert.pem' does not exist";
       }},
      {"user key missing",
       [](const TestCertificates& c, ScopedEnv& e) {
         const std::string dir = c.scratchDir("nokey");
         copyInto(dir, c.userDir() + "/user_public_cert.pem", "user_public_cert.pem");
         e.set("CertDir", dir);
       },
       "server", 'S',
       [](const TestCertificates& c) {
         return "user's private key file '" + c.root() +
                "/scratch/nokey/user_private_key.pem' does not exist";
       }},
      {"trusted certificate missing",
       [](const TestCertificates& c, ScopedEnv& e) {
         const std::string res = c.scratchDir("res");
         std::filesystem::create_directories(res + "/certificates");
         e.set("Resource", res);
       },
       "client", 'W',
       [](const TestCertificates& c) {
         return "public certificate '" + c.root() +
                "/scratch/res/certificates/kwe_public_cert.pem' does not exist";
       }},
      {"kwe key missing",
       [](const TestCertificates& c, ScopedEnv& e) {
         const std::string res = c.scratchDir("reskey");
         std::filesystem::create_directories(res + "/certificates");
         copyInto(res + "/certificates", c.kweDir() + "/kwe_public_cert.pem",
                  "kwe_public_cert.pem");
         e.set("Resource", res);
       },
       "server", 'W',
       [](const TestCertificates& c) {
         return "kwe private key file '" + c.root() +
                "/scratch/reskey/certificates/kwe_private_key.pem' does not exist";
       }},
      {"kwe key file empty",
       [](const TestCertificates& c, ScopedEnv& e) {
         const std::string res = c.scratchDir("resempty");
         std::filesystem::create_directories(res + "/certificates");
         copyInto(res + "/certificates", c.kweDir() + "/kwe_public_cert.pem",
                  "kwe_public_cert.pem");
         std::ofstream(res + "/certificates/kwe_private_key.pem");
         e.set("Resource", res);
       },
       "server", 'W',
       [](const TestCertificates& c) {
         return "kwe private key file '" + c.root() +
                "/scratch/resempty/certificates/kwe_private_key.pem' is empty";
       }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv caseEnv;
    c.setUp(certs, caseEnv);
    EXPECT_EQ(factoryError(c.role, c.kind), c.expected(certs));
  }
}

TEST_F(TlsFactoryTest, BrokenFilesReportTheTlsLibraryErrors) {
  const std::string dir = certs.scratchDir("broken");
  std::ofstream(dir + "/user_public_cert.pem") << "not a certificate\n";
  env.set("CertDir", dir);
  EXPECT_EQ(factoryError("server", 'S').rfind("SSL_CTX_use_certificate_chain_file: ", 0), 0u);
  EXPECT_EQ(factoryError("client", 'S').rfind("SSL_CTX_load_verify_locations: ", 0), 0u);

  // A key that belongs to another certificate is refused too.
  const std::string mixed = certs.scratchDir("mixed");
  copyInto(mixed, certs.userDir() + "/user_public_cert.pem", "user_public_cert.pem");
  copyInto(mixed, certs.otherDir() + "/user_private_key.pem", "user_private_key.pem");
  env.set("CertDir", mixed);
  EXPECT_EQ(factoryError("server", 'S').rfind("SSL_CTX_use_PrivateKey_file: ", 0), 0u);
}

TEST_F(TlsFactoryTest, BuildsBothRolesOfBothKinds) {
  env.set("CertDir", certs.userDir());
  env.set("Resource", certs.resourceWithout() + ":" + certs.resourceWith());
  for (char kind : {'S', 'W'}) {
    for (const char* role : {"server", "client"}) {
      SCOPED_TRACE(std::string(role) + " " + kind);
      EXPECT_NE(tr::createSSLSocketFactory(role, kind), nullptr);
    }
  }
}

TEST_F(TlsFactoryTest, AnErrorLeftQueuedByAnEarlierCallDoesNotFailTheFactory) {
  env.set("CertDir", certs.userDir());
  env.set("Resource", certs.resourceWith());
  // The process's first factory does one-time set-up of its own; the cases come after it.
  ASSERT_NE(tr::createSSLSocketFactory("client", 'W'), nullptr);
  for (char kind : {'S', 'W'}) {
    for (const char* role : {"server", "client"}) {
      SCOPED_TRACE(std::string(role) + " " + kind);
      ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);  // some unrelated failure's leftover
      ASSERT_NE(ERR_peek_error(), 0u);
      EXPECT_EQ(factoryError(role, kind), "<no exception>");
      EXPECT_EQ(ERR_peek_error(), 0u);
    }
  }
}

class KweKeyTest : public TlsFactoryTest {
 protected:
  // A factory that already holds the kwe certificate, so a key must match it.
  std::shared_ptr<tr::ZOASSLSocketFactory> factoryWithCertificate() {
    auto factory = std::make_shared<tr::ZOASSLSocketFactory>();
    tr::ZOA_SSL_Util::loadCertificate(*factory, certs.kweDir(), 'W');
    return factory;
  }
  static std::vector<const char*> pointers(const std::vector<std::string>& lines) {
    std::vector<const char*> p;
    for (const std::string& line : lines) p.push_back(line.c_str());
    return p;
  }
};

TEST_F(KweKeyTest, NullLineListIsABadArgument) {
  auto factory = factoryWithCertificate();
  try {
    factory->kwe_loadPrivateKey(nullptr, 27);
    FAIL() << "no exception";
  } catch (const TTransportException& e) {
    EXPECT_EQ(e.getType(), TTransportException::BAD_ARGS);
    EXPECT_STREQ(e.what(), "kwe_loadPrivateKey: <privateKey> is NULL");
  }
}

TEST_F(KweKeyTest, TheDeploymentKeyIsTwentySevenLinesOfPkcs1) {
  const auto lines = readLines(certs.kweDir() + "/kwe_private_key.pem");
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines.front(), "-----BEGIN RSA PRIVATE KEY-----");
  auto p = pointers(lines);
  EXPECT_NO_THROW(factoryWithCertificate()->kwe_loadPrivateKey(p.data(), static_cast<int>(p.size())));
}

TEST_F(KweKeyTest, LoadsPkcs8AndEncryptedPkcs8) {
  const auto plainLines = readLines(certs.kwePkcs8());
  ASSERT_EQ(plainLines.front(), "-----BEGIN PRIVATE KEY-----");
  auto plain = pointers(plainLines);
  EXPECT_NO_THROW(
      factoryWithCertificate()->kwe_loadPrivateKey(plain.data(), static_cast<int>(plain.size())));

  const auto encryptedLines = readLines(certs.kweEncryptedPkcs8());
  ASSERT_EQ(encryptedLines.front(), "-----BEGIN ENCRYPTED PRIVATE KEY-----");
  auto encrypted = pointers(encryptedLines);
  auto withPassword = factoryWithCertificate();
  SSL_CTX_set_default_passwd_cb_userdata(withPassword->context(),
                                         const_cast<char*>(TestCertificates::kwePassword()));
  EXPECT_NO_THROW(withPassword->kwe_loadPrivateKey(encrypted.data(),
                                                   static_cast<int>(encrypted.size())));

  // Without a password the key is refused at once rather than prompting for one.
  EXPECT_THROW(factoryWithCertificate()->kwe_loadPrivateKey(encrypted.data(),
                                                            static_cast<int>(encrypted.size())),
               TSSLException);
}

TEST_F(KweKeyTest, GarbageLinesFailWithoutEchoingThem) {
  const std::vector<std::string> garbage = {"-----BEGIN RSA PRIVATE KEY-----",
                                            "c2VjcmV0LWtleS1tYXRlcmlhbA==",
                                            "-----END RSA PRIVATE KEY-----"};
  auto p = pointers(garbage);
  try {
    factoryWithCertificate()->kwe_loadPrivateKey(p.data(), static_cast<int>(p.size()));
    FAIL() << "no exception";
  } catch (const TSSLException& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("kwe_SSL_CTX_use_PrivateKey_string: ", 0), 0u) << text;
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos) << text;
  }
  EXPECT_EQ(ERR_peek_error(), 0u) << "the error queue is drained into the text";
}

TEST_F(KweKeyTest, OnlyPemIsAccepted) {
  auto lines = readLines(certs.kweDir() + "/kwe_private_key.pem");
  auto p = pointers(lines);
  auto factory = factoryWithCertificate();
  EXPECT_EQ(tr::kwe_SSL_CTX_use_PrivateKey_string(factory->context(), p.data(),
                                                  static_cast<int>(p.size()), SSL_FILETYPE_ASN1),
            0);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
  EXPECT_EQ(tr::kwe_SSL_CTX_use_PrivateKey_string(factory->context(), p.data(),
                                                  static_cast<int>(p.size()), SSL_FILETYPE_PEM),
            1);
}

TEST_F(KweKeyTest, KeyFileWithWindowsLineEndsLoads) {
  const std::string res = certs.scratchDir("crlf");
  std::filesystem::create_directories(res + "/certificates");
  copyInto(res + "/certificates", certs.kweDir() + "/kwe_public_cert.pem", "kwe_public_cert.pem");
  std::ofstream out(res + "/certificates/kwe_private_key.pem", std::ios::binary);
  for (const std::string& line : readLines(certs.kweDir() + "/kwe_private_key.pem")) {
    out << line << "\r\n";
  }
  out.close();
  env.set("Resource", res);
  EXPECT_NO_THROW(tr::createSSLSocketFactory("server", 'W'));
}

}  // namespace
