#include "Client/TrustedCertificateAccessManager.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// The Thrift socket calls this one first, and only after SSL_get_verify_result()
// reported a verified chain; ALLOW ends its checks there.
TrustedCertificateAccessManager::Decision TrustedCertificateAccessManager::verify(
    const sockaddr_storage&) noexcept {
  return ALLOW;
}

TrustedCertificateAccessManager::Decision TrustedCertificateAccessManager::verify(
    const std::string&, const char*, int) noexcept {
  return ALLOW;
}

TrustedCertificateAccessManager::Decision TrustedCertificateAccessManager::verify(
    const sockaddr_storage&, const char*, int) noexcept {
  return ALLOW;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
