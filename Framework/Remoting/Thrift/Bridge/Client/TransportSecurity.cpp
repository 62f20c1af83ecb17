#include "Client/TransportSecurity.h"

#include <sys/stat.h>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <vector>

#include <thrift/Thrift.h>

#include "Client/TrustedCertificateAccessManager.h"
#include "Frame/Trace.h"
#include "ZOA/ZOAEnv.h"

// The rdrand engine lives in OpenSSL's deprecated ENGINE API; it is still the only
// way to make the processor's generator the library's default random source.
#if !defined(OPENSSL_NO_ENGINE) && (defined(__x86_64__) || defined(__i386__))
#define ZOA_HAVE_RDRAND_ENGINE 1
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/engine.h>
#pragma GCC diagnostic pop
#endif

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::TException;

namespace {

const char kCipherList[] = "AES256-SHA";
const char kKwePrivateKeyFile[] = "/kwe_private_key.pem";
// A PEM private key is a few kilobytes; anything far larger is not a key.
const std::streamoff kMaxKeyFileSize = 1 << 20;

bool pathExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Makes the processor's RDRAND generator OpenSSL's default random source. OpenSSL
// registers its built-in "rdrand" engine only when its own processor-capability word
// reports RDRAND, so a missing engine means the processor (or this build of the
// library) lacks it. The engine is looked up in the list of loaded engines rather than
// with ENGINE_by_id(), which would fall back to loading a shared object from the
// directory that OPENSSL_ENGINES names. Any failure keeps the library's default.
void useProcessorRandomSource() {
#ifdef ZOA_HAVE_RDRAND_ENGINE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  ENGINE_load_rdrand();
  ENGINE* engine = ENGINE_get_first();
  while (engine != nullptr && std::strcmp(ENGINE_get_id(engine), "rdrand") != 0) {
    engine = ENGINE_get_next(engine);  // releases the previous one
  }
  if (engine != nullptr) {
    if (ENGINE_init(engine) == 1) {
      ENGINE_set_default(engine, ENGINE_METHOD_RAND);
      ENGINE_finish(engine);
    }
    ENGINE_free(engine);
  }
#pragma GCC diagnostic pop
#endif
  // Leftovers of a failed attempt must not be mistaken for a later call's errors.
  ERR_clear_error();
}

std::once_flag g_randomSourceOnce;

// Owns the bytes of the key file and wipes them however the load ends.
class KeyFileText {
 public:
  KeyFileText() = default;
  KeyFileText(const KeyFileText&) = delete;
  KeyFileText& operator=(const KeyFileText&) = delete;
  ~KeyFileText() {
    if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
  }
  std::vector<char>& bytes() { return m_bytes; }

 private:
  std::vector<char> m_bytes;
};

}  // namespace

std::string ZOA_SSL_Util::publicCertificatePath(const std::string& directory, char secureType) {
  return directory + (secureType == 'W' ? "/kwe_public_cert.pem" : "/user_public_cert.pem");
}

std::string getCertificatesDirectory(char secureType) {
  if (secureType == 'S') {
    const std::string certDir = getZOAEnvValue_20_0("CertDir");
    ZOA_TRACE(kTraceSi, "secureType[" << secureType << "], CertDir[" << certDir << "]");
    if (certDir.empty()) throw TException("Configuration variable 'CertDir' is not set.");
    return certDir;
  }
  for (const std::string& resource : getZOAEnv_20_0("Resource")) {
    const std::string candidate = resource + "/certificates";
    if (pathExists(candidate)) {
      ZOA_TRACE(kTraceSi, "secureType[" << secureType << "], CertDir[" << candidate << "]");
      return candidate;
    }
  }
  const char* message = "Could not find ZOA 'certificates' directory in any resource directory.";
  ZOA_TRACE_ALWAYS(message);
  throw TException(message);
}

void ZOA_SSL_Util::loadCertificate(ZOASSLSocketFactory& factory, const std::string& directory,
                                   char secureType) {
  const std::string path = publicCertificatePath(directory, secureType);
  ZOA_TRACE(kTraceSi, "ZOA_SSL_Util::loadCertificate(cert[" << path << "]), loading");
  if (!pathExists(path)) {
    ZOA_TRACE(kTraceSi, "ZOA_SSL_Util::loadCertificate(cert[" << path << "]), failed");
    const std::string message = "public certificate '" + path + "' does not exist";
    ZOA_TRACE_ALWAYS(message);
    throw TException(message);
  }
  factory.loadCertificate(path.c_str(), "PEM");
  ZOA_TRACE(kTraceSi, "ZOA_SSL_Util::loadCertificate(cert[" << path << "]), ok");
}

void ZOA_SSL_Util::loadUserPrivateKey(ZOASSLSocketFactory& factory, const std::string& directory) {
  const std::string path = directory + "/user_private_key.pem";
  ZOA_TRACE(kTraceSi, "ZOA_SSL_Util::loadUserPrivateKey(privateKey[" << path << "]), loading");
  if (!pathExists(path)) {
    const std::string message = "user's private key file '" + path + "' does not exist";
    ZOA_TRACE_ALWAYS(message);
    ZOA_TRACE(kTraceSi, "ZOA_SSL_Util::loadUserPrivateKey(privateKey[" << path << "]), failed");
    throw TException(message);
  }
  factory.loadPrivateKey(path.c_str(), "PEM");
  ZOA_TRACE(kTraceSi, "ZOA_SSL_Util::loadUserPrivateKey(privateKey[" << path << "]), ok");
}

void ZOA_SSL_Util::loadZOAPrivateKey(ZOASSLSocketFactory& factory, const std::string& directory) {
  ZOA_TRACE(kTraceSi, "ZOA_SSL_Util::loadZOAPrivateKey(), loading");
  const std::string path = directory + kKwePrivateKeyFile;
  if (!pathExists(path)) {
    const std::string message = "kwe private key file '" + path + "' does not exist";
    ZOA_TRACE_ALWAYS(message);
    throw TException(message);
  }
  // The whole file is read into one buffer that is wiped afterwards; the lines are
  // cut in place so that no further copy of the key exists.
  KeyFileText text;
  {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    bool ok = size >= 0 && size <= kMaxKeyFileSize;
    if (ok) {
      text.bytes().resize(static_cast<size_t>(size) + 1);
      in.seekg(0);
      ok = static_cast<bool>(in.read(text.bytes().data(), size));
      text.bytes()[static_cast<size_t>(size)] = '\0';
    }
    if (!ok) {
      const std::string message = "kwe private key file '" + path + "' could not be read";
      ZOA_TRACE_ALWAYS(message);
      throw TException(message);
    }
    if (size == 0) {
      // No lines at all: said here, as the key loader could only call the list missing.
      const std::string message = "kwe private key file '" + path + "' is empty";
      ZOA_TRACE_ALWAYS(message);
      throw TException(message);
    }
  }
  std::vector<const char*> lines;
  std::vector<char>& bytes = text.bytes();
  const size_t end = bytes.size() - 1;
  size_t start = 0;
  for (size_t i = 0; i <= end; ++i) {
    if (i == end || bytes[i] == '\n') {
      if (i == end && i == start) break;  // no empty line after a final line break
      size_t stop = i;
      if (stop > start && bytes[stop - 1] == '\r') --stop;
      bytes[stop] = '\0';
      if (i != stop) bytes[i] = '\0';
      lines.push_back(&bytes[start]);
      start = i + 1;
    }
  }
  factory.kwe_loadPrivateKey(lines.data(), static_cast<int>(lines.size()));
  ZOA_TRACE(kTraceSi, "ZOA_SSL_Util::loadZOAPrivateKey(), ok");
}

std::shared_ptr<ZOASSLSocketFactory> createSSLSocketFactory(const std::string& role,
                                                            char secureType) {
  std::call_once(g_randomSourceOnce, useProcessorRandomSource);
  // The Thrift factory takes any error queued on this thread for its own: an error some
  // earlier, unrelated OpenSSL call left behind would fail the cipher set-up below with
  // that call's reason. Nothing queued before this point concerns the new context.
  ERR_clear_error();
  // Constructing the factory also performs Thrift's process-wide OpenSSL set-up.
  auto factory = std::make_shared<ZOASSLSocketFactory>();
  const std::string directory = getCertificatesDirectory(secureType);
  if (role == "server") {
    ZOA_SSL_Util::loadCertificate(*factory, directory, secureType);
    if (secureType == 'W') {
      ZOA_SSL_Util::loadZOAPrivateKey(*factory, directory);
    } else {
      ZOA_SSL_Util::loadUserPrivateKey(*factory, directory);
    }
  } else {
    const std::string path = ZOA_SSL_Util::publicCertificatePath(directory, secureType);
    if (!pathExists(path)) {
      const std::string message = "public certificate '" + path + "' does not exist";
      ZOA_TRACE_ALWAYS(message);
      throw TException(message);
    }
    factory->loadTrustedCertificates(path.c_str());
    factory->authenticate(true);
    factory->access(std::make_shared<TrustedCertificateAccessManager>());
  }
  factory->ciphers(kCipherList);
  return factory;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
