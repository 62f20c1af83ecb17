#pragma once
// Client-side access check of the bridge's TLS connections. The server's chain has
// already been verified against the kind's single trusted certificate before the
// Thrift socket consults its access manager, and bridge certificates are shared by
// every process of a kind, so their names cannot match the peer address: once the
// chain verified, any peer is accepted. Stateless and thread-safe.
#include <string>

#include <thrift/transport/TSSLSocket.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class TrustedCertificateAccessManager : public apache::thrift::transport::AccessManager {
 public:
  Decision verify(const sockaddr_storage& sa) noexcept override;
  Decision verify(const std::string& host, const char* name, int size) noexcept override;
  Decision verify(const sockaddr_storage& sa, const char* data, int size) noexcept override;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
