/*
 * Forwards calls to the exporting side, the importing side and the connection pool, and holds no
 * state of its own. The two factories move their type code reference on and return the callee's
 * result unchanged; only passing on a proxy adds a check and an order of steps.
 */
#include "Frame/SubsystemLinks.h"

#include <string>
#include <utility>

#include "Client/ThriftClientUtil.h"
#include "Client/ZOABinProxy.h"
#include "Frame/BridgeErrors.h"
#include "Server/RpcProxy.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

int32_t exportLocalObject(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                          ZOABinaryObject* object, ZOAReferenceHolder** holder) {
  return RpcProxy::getProxy(bridge, std::move(typeCode), object, holder);
}

int32_t importRemoteObject(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                           const ZOAReferenceHolder* reference, ZOABinaryObject** object) {
  // A result of -1 comes through as it is and still means success, so a caller must not take every
  // nonzero value for a failure.
  return ZOABinProxy::getProxy(bridge, std::move(typeCode), reference, object);
}

int32_t importRemoteObject(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode, const char* text,
                           size_t length, ZOABinaryObject** object) {
  return ZOABinProxy::getProxy(bridge, std::move(typeCode), text, length, object);
}

std::string passOnRemoteProxy(ZOABinaryObject* proxy) {
  const ZOABinProxy* remote = ZOABinProxy::fromObject(proxy);
  if (remote == nullptr) {
    // The raise has to leave the function, since the return below dereferences remote.
    raiseSystemException(BridgeErrors::kBridgeError,
                         "ThriftRpcBridge: only a proxy of this bridge is passed on by its origin");
  }
  // The inner call runs first because its result is the argument for the text, so no text is built
  // when copying the reference raises.
  return remote->originReferenceText(remote->copyReference(true));
}

void disableOutgoingCalls() { ThriftClientUtil::instance().disable(); }

void closeConnectionsToRemoteKernel(int32_t kernelId) {
  ThriftClientUtil::instance().closeConnectionsToRemoteKernel(kernelId);
}

std::vector<FiguresLine::PeerConnections> pooledConnections() {
  return ThriftClientUtil::instance().peerConnections();
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
