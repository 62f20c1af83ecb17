#pragma once
// The BridgeServer service of one bridge server: finds the stub that a request names
// through the registry, by the reference and this server's own port, and lets the stub
// do the work. Thread-safe: called on the server's connection threads concurrently;
// m_port is set once by T_Server::start before the server accepts connections.
#include <cstdint>
#include <string>
#include <string_view>

#include "BridgeServer.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class OutgoingBlob;

class BridgeServerHandler : virtual public BridgeServerIf {
 public:
  BridgeServerHandler();
  ~BridgeServerHandler() override;
  BridgeServerHandler(const BridgeServerHandler&) = delete;
  BridgeServerHandler& operator=(const BridgeServerHandler&) = delete;

  // The port of the owning server; called before the server accepts connections.
  void setPort(int32_t port);
  int32_t port() const { return m_port; }

  void addReference(const ZOA_POR& zoa_por) override;
  void holdReference(const ZOA_POR& zoa_por) override;
  void releaseReference(const ZOA_POR& zoa_por) override;
  int32_t checkTypeCode(const ZOA_POR& zoa_por, const std::string& tcName) override;
  int32_t pushTypeCode(const ZOA_POR& zoa_por, const std::string& tcName,
                       const std::string& tcXML) override;
  void getInterface(std::string& _return, const ZOA_POR& zoa_por,
                    const std::string& name) override;
  void invoke(OutArg& _return, const ZOA_POR& zoa_por, const int32_t methodIndex,
              const std::string& inVals) override;
  // invoke with the blob read where it was received and the outputs written into
  // `outVals`, from where the reply goes out: the servers' way (BridgeProcessor). Returns
  // the reply's error flag; throws what invoke throws.
  int32_t invokeInto(const ZOA_POR& zoa_por, int32_t methodIndex, std::string_view inVals,
                     OutgoingBlob& outVals);
  int32_t hackToBypassSelfSignedCertificatesOnFirstCall() override;

 private:
  int32_t m_port = 0;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
