#pragma once
// A resource directory with a freshly generated kwe identity (self-signed RSA
// certificate and its PKCS#1 key) in its "certificates" subdirectory, plus the same pair
// under the user file names for the secure transport. For demos and tests on machines
// without a deployment: the key is made at run time, readable by the owner only, and
// the directory is removed when the object goes. Header-only: programs set
// one up through BridgeIdentity.h; the tests also make identities of their own with it.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zoahost {

class ThrowawayIdentity {
 public:
  // Null with *error set when the directory or the identity cannot be made.
  static std::unique_ptr<ThrowawayIdentity> create(std::string* error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zoa-identity-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) {
      *error = "cannot create a directory from " + pattern;
      return nullptr;
    }
    std::unique_ptr<ThrowawayIdentity> identity(new ThrowawayIdentity(buffer.data()));
    if (::mkdir(identity->certificatesDir().c_str(), 0700) != 0) {
      *error = "cannot create " + identity->certificatesDir();
      return nullptr;
    }
    if (!identity->generate(error)) return nullptr;
    return identity;
  }

  ~ThrowawayIdentity() {
    for (const std::string& file : m_files) ::unlink(file.c_str());
    ::rmdir(certificatesDir().c_str());
    ::rmdir(m_resourceDir.c_str());
  }
  ThrowawayIdentity(const ThrowawayIdentity&) = delete;
  ThrowawayIdentity& operator=(const ThrowawayIdentity&) = delete;

  // The value for the "Resource" configuration value.
  const std::string& resourceDir() const { return m_resourceDir; }
  // The value for "CertDir" (the same directory serves both secure kinds).
  std::string certificatesDir() const { return m_resourceDir + "/certificates"; }

 private:
  explicit ThrowawayIdentity(std::string resourceDir) : m_resourceDir(std::move(resourceDir)) {}

  struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
  struct X509Free { void operator()(X509* p) const { X509_free(p); } };
  struct BioFree { void operator()(BIO* p) const { BIO_free_all(p); } };

  bool generate(std::string* error) {
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_RSA_gen(2048));
    std::unique_ptr<X509, X509Free> cert(X509_new());
    if (!key || !cert) {
      *error = "cannot generate an RSA key";
      return false;
    }
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("zoa-throwaway-identity"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
      *error = "cannot sign the certificate";
      return false;
    }
    const std::string dir = certificatesDir();
    return writePem(dir + "/kwe_public_cert.pem", cert.get(), nullptr, error) &&
           writePem(dir + "/kwe_private_key.pem", nullptr, key.get(), error) &&
           writePem(dir + "/user_public_cert.pem", cert.get(), nullptr, error) &&
           writePem(dir + "/user_private_key.pem", nullptr, key.get(), error);
  }

  bool writePem(const std::string& path, X509* cert, EVP_PKEY* key, std::string* error) {
    const mode_t old = ::umask(077);
    std::unique_ptr<BIO, BioFree> file(BIO_new_file(path.c_str(), "w"));
    ::umask(old);
    if (!file) {
      *error = "cannot write " + path;
      return false;
    }
    m_files.push_back(path);
    const int ok = cert ? PEM_write_bio_X509(file.get(), cert)
                        : PEM_write_bio_PrivateKey_traditional(file.get(), key, nullptr, nullptr,
                                                               0, nullptr, nullptr);
    if (!ok || BIO_flush(file.get()) != 1) {
      *error = "cannot write " + path;
      return false;
    }
    return true;
  }

  std::string m_resourceDir;
  std::vector<std::string> m_files;
};

}  // namespace zoahost
