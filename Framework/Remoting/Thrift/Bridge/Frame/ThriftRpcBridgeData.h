#pragma once
// The bridge's own data record, created by the entry point and freed by cleanup.
// Written once before the servers can serve; read-only afterwards.
#include <cstdint>
#include <string>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/TypeKind.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct ThriftRpcBridgeData;
struct ConversionContext;

// One converter: raises ZOASystemException_20 on failure.
using Converter = void (*)(ThriftRpcBridgeData* bridge, ConversionContext* context);

struct ThriftRpcBridgeData {
  std::string name;
  bool proxyOptimization = false;
  int32_t statIndex = 0;
  bool routeViaRemoting = false;
  CountedRef<ZOAIGeneralRemotingRemoteInterface> remotingRemote;  // set only when routing
  ZOA::Framework::Bridges::BridgeConfig* config = nullptr;        // not owned
  Converter binToRpc[kTypeKindCount] = {};
  Converter rpcToBin[kTypeKindCount] = {};
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
