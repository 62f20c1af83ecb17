#pragma once
// The entry points' calls into the exporting side, the importing side and the client
// connection pool, gathered in one place so that each has a single seam.
#include <cstdint>

#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct ThriftRpcBridgeData;

// The exported-object stub factory: 0 and *holder set on success, 1 when the type code
// is missing or invalid, 2 when the stub could not be created.
int32_t exportLocalObject(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                          ZOABinaryObject* object, ZOAReferenceHolder** holder);
// The remote object proxy factory: 0 (new proxy) or -1 (the local object itself) and
// *object set on success, 1 when the type code is missing or invalid, 2 when the proxy
// could not be created.
int32_t importRemoteObject(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode,
                           ZOAReferenceHolder* reference, ZOABinaryObject** object);
// Every later outgoing call fails with "bridge is disabled".
void disableOutgoingCalls();
// Closes the pooled connections to a kernel that has gone away.
void closeConnectionsToRemoteKernel(int32_t kernelId);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
