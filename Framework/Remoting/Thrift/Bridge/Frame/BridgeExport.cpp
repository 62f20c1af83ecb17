// The library's only exported symbol; everything else is hidden in the static core.
#include <cstdint>

#include "Frame/BridgeEntry.h"

namespace {
// The library's version as a text in the file, for a host program to report without
// loading the library (zoahost --version reads it by its prefix); not a symbol.
[[gnu::used]] const char kVersionNote[] =
    "ZOA bridge version: ThriftRpcZOABin " ZOA_BRIDGE_VERSION ", Apache Thrift " ZOA_THRIFT_VERSION;
}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t ZOABridge_Bridge_initialize(
    ZOA::Framework::Bridges::BridgeDescriptor* descriptor) {
  return ZOA::Framework::Remoting::ThriftRpc::initializeBridge(descriptor);
}
