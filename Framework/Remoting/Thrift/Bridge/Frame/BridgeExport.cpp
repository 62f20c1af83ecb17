// The library's only exported symbol; everything else is hidden in the static core.
#include <cstdint>

#include "Frame/BridgeEntry.h"

extern "C" __attribute__((visibility("default"))) int32_t ZOABridge_Bridge_initialize(
    ZOA::Framework::Bridges::BridgeDescriptor* descriptor) {
  return ZOA::Framework::Remoting::ThriftRpc::initializeBridge(descriptor);
}
