#pragma once
// The converter of the kinds the bridge does not convert (0, 18, 19, 24, 30, and the
// empty entries 32..34): it names the type and raises.
#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/ConversionContext.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

void NotImplementedBinToRpc(ThriftRpcBridgeData* bridge, ConversionContext* context);
void NotImplementedRpcToBin(ThriftRpcBridgeData* bridge, ConversionContext* context);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
