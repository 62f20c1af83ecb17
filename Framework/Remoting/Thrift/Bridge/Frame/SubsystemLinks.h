#pragma once
// The calls that cross between the bridge's subsystems, gathered in one place so that
// each has a single seam: the calls of the entry points and of the Interface converters
// into the exporting side (Server/), the importing side (Client/) and the client
// connection pool, and the exporting side's call into a proxy that it passes on. Any
// file above the ground floor may include this header; the definitions, in
// SubsystemLinks.cpp, are the one place besides the entry points that includes both
// Client/ and Server/, so that Marshal/ includes neither and Client/ and Server/ include
// each other only through TransportSecurity.h and RegistryLookup.h.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Frame/FiguresLine.h"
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
                           const ZOAReferenceHolder* reference, ZOABinaryObject** object);
// The same for the `length` bytes of a reference text at `text`, which need not end in a
// NUL (an Interface value read where it lies in a blob).
int32_t importRemoteObject(ThriftRpcBridgeData* bridge, TypeCodeRef typeCode, const char* text,
                           size_t length, ZOABinaryObject** object);
// The text that passes on a remote object proxy of this bridge (isBridgeProxy) by its
// origin: the origin first gains a reference for the text (holdReference), which the
// receiver's own addReference claims. Raises when the call to the origin fails or the
// object is no such proxy.
std::string passOnRemoteProxy(ZOABinaryObject* proxy);
// Every later outgoing call fails with "bridge is disabled".
void disableOutgoingCalls();
// Closes the pooled connections to a kernel that has gone away.
void closeConnectionsToRemoteKernel(int32_t kernelId);
// The pooled connections per peer server, for the figures line.
std::vector<FiguresLine::PeerConnections> pooledConnections();

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
