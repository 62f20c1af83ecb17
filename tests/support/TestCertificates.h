#pragma once
// Certificates and keys made at run time for the transport-security tests, in a
// temporary directory that is removed when the test program ends. Keys never exist
// outside that directory. Each identity is a fresh zoahost/ThrowawayIdentity.h (the one way
// this project makes a self-signed certificate and its key), placed in the layouts below:
//   root/s/                    'S' layout: user_public_cert.pem, user_private_key.pem
//   root/resA/                 a resource directory without certificates
//   root/resB/certificates/    'W' layout: kwe_public_cert.pem, kwe_private_key.pem (PKCS#1)
//   root/other/                an unrelated identity: user_public_cert.pem, user_private_key.pem
//   root/forms/                the kwe key as PKCS#8 and as encrypted PKCS#8 ("kwe-secret")
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "zoahost/ThrowawayIdentity.h"
#include "support/ScopedEnv.h"

namespace zoatest {

class TestCertificates {
 public:
  static const TestCertificates& get() {
    static TestCertificates certificates;
    return certificates;
  }

  std::string root() const { return m_root; }
  std::string userDir() const { return m_root + "/s"; }
  std::string resourceWithout() const { return m_root + "/resA"; }
  std::string resourceWith() const { return m_root + "/resB"; }
  std::string kweDir() const { return resourceWith() + "/certificates"; }
  std::string otherDir() const { return m_root + "/other"; }
  std::string kwePkcs8() const { return m_root + "/forms/kwe_pkcs8.pem"; }
  std::string kweEncryptedPkcs8() const { return m_root + "/forms/kwe_pkcs8_enc.pem"; }
  static const char* kwePassword() { return "kwe-secret"; }

  // A fresh empty directory below the root (for layouts with a file missing).
  std::string scratchDir(const std::string& name) const {
    const std::string dir = m_root + "/scratch/" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
  }

  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

 private:
  TestCertificates() {
    char pattern[] = "/tmp/zoa-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    for (const char* sub : {"/s", "/resA", "/resB/certificates", "/other", "/forms"}) {
      std::filesystem::create_directories(m_root + sub);
    }
    placeIdentity("user", userDir());
    placeIdentity("kwe", kweDir());
    placeIdentity("user", otherDir());
    writePkcs8Forms(kweDir() + "/kwe_private_key.pem");
  }
  ~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
  struct BioFree { void operator()(BIO* p) const { BIO_free_all(p); } };

  // A new identity's "<prefix>_public_cert.pem" and "<prefix>_private_key.pem" in dir;
  // the identity's own directory goes with it.
  static void placeIdentity(const std::string& prefix, const std::string& dir) {
    std::string error;
    const std::unique_ptr<zoahost::ThrowawayIdentity> identity =
        zoahost::ThrowawayIdentity::create(&error);
    if (!identity) throw std::runtime_error("test identity: " + error);
    for (const char* file : {"_public_cert.pem", "_private_key.pem"}) {
      std::filesystem::copy_file(identity->certificatesDir() + "/" + prefix + file,
                                 dir + "/" + prefix + file);
    }
  }

  // The key of keyFile as PKCS#8, in the clear and encrypted with kwePassword().
  void writePkcs8Forms(const std::string& keyFile) const {
    std::unique_ptr<BIO, BioFree> in(BIO_new_file(keyFile.c_str(), "r"));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) throw std::runtime_error("cannot read " + keyFile);
    writePkcs8(kwePkcs8(), key.get(), nullptr, nullptr);
    writePkcs8(kweEncryptedPkcs8(), key.get(), EVP_aes_256_cbc(), kwePassword());
  }

  static void writePkcs8(const std::string& path, EVP_PKEY* key, const EVP_CIPHER* cipher,
                         const char* password) {
    const mode_t old = ::umask(077);
    std::unique_ptr<BIO, BioFree> out(BIO_new_file(path.c_str(), "w"));
    ::umask(old);
    char* pass = const_cast<char*>(password);
    const int passLength = password ? static_cast<int>(std::strlen(password)) : 0;
    if (!out || PEM_write_bio_PKCS8PrivateKey(out.get(), key, cipher, pass, passLength, nullptr,
                                              nullptr) != 1 ||
        BIO_flush(out.get()) != 1) {
      throw std::runtime_error("cannot write " + path);
    }
  }

  std::string m_root;
};

}  // namespace zoatest
