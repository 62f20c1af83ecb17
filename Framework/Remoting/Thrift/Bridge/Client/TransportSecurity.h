#pragma once
// Transport security for the kinds 'S' (the deployment's own certificate and key, in
// the directory named by "CertDir") and 'W' (the kwe identity, in the first resource
// directory that has a "certificates" subdirectory), for both roles.
// Stateless; safe to call from several threads (each call builds its own factory).
#include <memory>
#include <string>

#include "Client/ZOASSLSocketFactory.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// role "server": the kind's certificate and private key; any other role: the kind's
// public certificate as the only trusted certificate, peer verification on.
// Cipher suite "AES256-SHA" only. Throws Thrift transport exceptions on failure.
std::shared_ptr<ZOASSLSocketFactory> createSSLSocketFactory(const std::string& role,
                                                            char secureType);

// 'S': the value of "CertDir"; otherwise the first "<resource>/certificates" that
// exists. Throws apache::thrift::TException on failure.
std::string getCertificatesDirectory(char secureType);

class ZOA_SSL_Util {
 public:
  static void loadCertificate(ZOASSLSocketFactory& factory, const std::string& directory,
                              char secureType);
  static void loadUserPrivateKey(ZOASSLSocketFactory& factory, const std::string& directory);
  // Reads "kwe_private_key.pem" from the kwe certificates directory.
  static void loadZOAPrivateKey(ZOASSLSocketFactory& factory, const std::string& directory);
  // The certificate a server of the kind presents (and a client of the kind trusts).
  static std::string publicCertificatePath(const std::string& directory, char secureType);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
