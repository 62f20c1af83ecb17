/*
 * Copies each kind's two converters from the kind facts into the bridge record, where dispatch
 * later finds them by using the kind as index.
 */
#include "Marshal/ConverterTables.h"

#include "Marshal/KindTable.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

void fillConverterTables(ThriftRpcBridgeData& bridge) {
  for (int32_t kind = 0; kind < kTypeKindCount; ++kind) {
    bridge.binToRpc[kind] = kindFacts(kind).binToRpc;
    bridge.rpcToBin[kind] = kindFacts(kind).rpcToBin;
  }
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
