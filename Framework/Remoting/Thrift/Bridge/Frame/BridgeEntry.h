#pragma once
// The bridge's initialisation, behind the one exported symbol: starts this process's
// bridge servers, builds the bridge data record with its converter tables, and fills
// the host's descriptor. The host calls it once, on one thread, before anything else.
#include <cstdint>

#include "ZOA/Framework/Bridges/BridgeDescriptor.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// 0 on success; -1 with the descriptor's errorCode and errorText set on failure (the
// record and entry-point fields are then left as the host set them). A failure to
// obtain the host's message dispatcher raises ZOASystemException_20 to the host.
int32_t initializeBridge(Bridges::BridgeDescriptor* descriptor);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
