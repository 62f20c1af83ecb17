#pragma once
// The bridge's own data record, created by the entry point. Written once before the
// servers can serve; read-only afterwards, but for the configuration link (which guards
// itself) and what cleanup drops once the servers have stopped.
//
// Ownership: shared. The descriptor holds one share (`published`), which cleanup drops;
// every proxy and stub holds one of its own for as long as it lives (shareOf), since
// the host and its peers may release them, or call through them, after cleanup. The
// record, with the converter tables those calls use, goes with the last share.
#include <cstdint>
#include <memory>
#include <string>

#include "Frame/BridgeConfigLink.h"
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

struct ThriftRpcBridgeData : std::enable_shared_from_this<ThriftRpcBridgeData> {
  std::string name;
  bool proxyOptimization = false;
  int32_t statIndex = 0;
  bool routeViaRemoting = false;
  // Set only when routing; dropped by cleanup once no connection thread can read it (kept
  // when a stop left connections running, until the record goes).
  CountedRef<ZOAIGeneralRemotingRemoteInterface> remotingRemote;
  BridgeConfigLink config;  // to the host's configuration until cleanup detaches it
  Converter binToRpc[kTypeKindCount] = {};
  Converter rpcToBin[kTypeKindCount] = {};
  // The descriptor's share: set when initialisation publishes the record, dropped by
  // cleanup. Only those two touch it.
  std::shared_ptr<ThriftRpcBridgeData> published;
};

// A share of a record that a shared pointer owns, for a proxy or stub that must keep it
// alive; empty for a null record or one that no shared pointer owns.
inline std::shared_ptr<ThriftRpcBridgeData> shareOf(ThriftRpcBridgeData* bridge) {
  return bridge != nullptr ? bridge->weak_from_this().lock() : std::shared_ptr<ThriftRpcBridgeData>();
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
