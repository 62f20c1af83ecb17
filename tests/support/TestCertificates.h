#pragma once
// Certificates and keys made at run time for the transport-security tests, in a
// temporary directory that is removed when the test program ends. Keys never exist
// outside that directory.
//   root/s/                    'S' layout: user_public_cert.pem, user_private_key.pem
//   root/resA/                 a resource directory without certificates
//   root/resB/certificates/    'W' layout: kwe_public_cert.pem, kwe_private_key.pem (PKCS#1)
//   root/other/                an unrelated identity: user_public_cert.pem, user_private_key.pem
//   root/forms/                the kwe key as PKCS#8 and as encrypted PKCS#8 ("kwe-secret")
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

  static std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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
    makeIdentity(userDir() + "/user_private_key.pem", userDir() + "/user_public_cert.pem",
                 "bridge-user", false);
    makeIdentity(kweDir() + "/kwe_private_key.pem", kweDir() + "/kwe_public_cert.pem", "kwe",
                 true);
    makeIdentity(otherDir() + "/user_private_key.pem", otherDir() + "/user_public_cert.pem",
                 "someone-else", false);
    run("openssl pkcs8 -topk8 -nocrypt -in '" + kweDir() + "/kwe_private_key.pem' -out '" +
        kwePkcs8() + "'");
    run("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:" + std::string(kwePassword()) +
        " -in '" + kweDir() + "/kwe_private_key.pem' -out '" + kweEncryptedPkcs8() + "'");
  }
  ~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  static void run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }

  static void makeIdentity(const std::string& key, const std::string& cert,
                           const std::string& name, bool traditional) {
    run(std::string("openssl genrsa ") + (traditional ? "-traditional " : "") + "-out '" + key +
        "' 2048");
    run("openssl req -x509 -new -key '" + key + "' -out '" + cert + "' -days 2 -subj '/CN=" +
        name + "'");
  }

  std::string m_root;
};

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->wasSet) {
        ::setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        ::unsetenv(it->name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  struct Saved {
    std::string name;
    bool wasSet;
    std::string value;
  };
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    m_saved.push_back({name, old != nullptr, old ? old : ""});
  }
  std::vector<Saved> m_saved;
};

}  // namespace zoatest
