#pragma once
// The generated processor of the BridgeServer service, with `invoke` read through
// InvokeArguments instead of the generated argument struct: every call of every peer is
// an `invoke`, and building and destroying its ZOA_POR with the map of attributes was
// the largest cost of a small call after the stub's own work. With the bridge's handler
// the value blob goes from where it was received to the stub, and the stub's outputs from
// where they were written into the reply (InvokeMessages), with the bytes of the generated
// reply; the event handler's calls and every other method are the generated
// processor's, unchanged.
// Thread-safe as the generated processor is: one call at a time per connection thread,
// each connection thread with InvokeArguments of its own.
#include <cstdint>
#include <memory>
#include <string>

#include "BridgeServer.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class BridgeServerHandler;

class BridgeProcessor : public BridgeServerProcessor {
 public:
  explicit BridgeProcessor(std::shared_ptr<BridgeServerIf> handler);

 protected:
  bool dispatchCall(apache::thrift::protocol::TProtocol* iprot,
                    apache::thrift::protocol::TProtocol* oprot, const std::string& fname,
                    int32_t seqid, void* callContext) override;

 private:
  void processInvoke(int32_t seqid, apache::thrift::protocol::TProtocol* iprot,
                     apache::thrift::protocol::TProtocol* oprot, void* callContext);

  // The bridge's own handler, when that is the handler (the servers'); null otherwise.
  BridgeServerHandler* const m_bridgeHandler;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
