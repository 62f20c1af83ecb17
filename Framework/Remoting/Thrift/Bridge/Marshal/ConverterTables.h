#pragma once
// The two conversion tables of the bridge data record, indexed by type kind.
// Filled once by the entry point before any value can be converted; read-only afterwards.
#include "Frame/ThriftRpcBridgeData.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// Fills binToRpc and rpcToBin: kinds 0..31 get their converters (the kinds without one get
// the NotImplemented converter of their direction); kinds 32..34 stay empty.
void fillConverterTables(ThriftRpcBridgeData& bridge);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
