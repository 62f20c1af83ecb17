#include "Frame/SubsystemLinks.h"

#include <utility>

#include "Client/ThriftClientUtil.h"
#include "Frame/Trace.h"
#include "Server/RpcProxy.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

int32_t exportLocalObject(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                          ZOABinaryObject* object, ZOAReferenceHolder** holder) {
  return RpcProxy::getProxy(bridge, std::move(typeCode), object, holder);
}

// TODO(build): forward to ZOABinProxy::getProxy once the remote object proxy is built.
int32_t importRemoteObject(ThriftRpcBridgeData* /*bridge*/, TypeCodeRef /*typeCode*/,
                           ZOAReferenceHolder* /*reference*/, ZOABinaryObject** /*object*/) {
  ZOA_TRACE_ALWAYS("*** getZOABinProxy: proxy factory not available in this build");
  return 2;
}

void disableOutgoingCalls() { ThriftClientUtil::instance().disable(); }

void closeConnectionsToRemoteKernel(int32_t kernelId) {
  ThriftClientUtil::instance().closeConnectionsToRemoteKernel(kernelId);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
