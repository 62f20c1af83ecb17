/*
 * Forwards the entry points' calls one to one: exports go to RpcProxy, imports to ZOABinProxy, and
 * the two connection calls to the ThriftClientUtil singleton. Result codes and out-parameters pass
 * through unchanged, so the values that getLangProxy and getZOABinProxy branch on are exactly what
 * those classes return.
 */
#include "Frame/SubsystemLinks.h"

#include <utility>

#include "Client/ThriftClientUtil.h"
#include "Client/ZOABinProxy.h"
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

int32_t importRemoteObject(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                           ZOAReferenceHolder* reference, ZOABinaryObject** object) {
  return ZOABinProxy::getProxy(bridge, std::move(typeCode), reference, object);
}

void disableOutgoingCalls() { ThriftClientUtil::instance().disable(); }

void closeConnectionsToRemoteKernel(int32_t kernelId) {
  ThriftClientUtil::instance().closeConnectionsToRemoteKernel(kernelId);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
