#include "Frame/BridgeEntry.h"

#include <memory>
#include <string>

#include "Frame/BridgeErrors.h"
#include "Frame/MessageTableManagerHolder.h"
#include "Frame/ProxyFactories.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Frame/Trace.h"
#include "Marshal/ConverterTables.h"
#include "Server/TPEventHandler.h"
#include "Server/ThriftServerUtil.h"
#include "ZOA/Framework/Bridges/BridgeInfo.h"
#include "ZOA/InterfaceCast.h"
#include "ZOA/Kernel.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// One event handler per process, shared by every server; the registry keeps a copy, so
// it outlives the servers.
std::shared_ptr<TPEventHandler> processEventHandler(const Bridges::BridgeConfig& config) {
  // The static is initialised by the first call alone, so later calls get the same handler
  // whatever configuration they pass.
  static const std::shared_ptr<TPEventHandler> handler =
      std::make_shared<TPEventHandler>(config.remotingRemote);
  return handler;
}

}  // namespace

int32_t initializeBridge(Bridges::BridgeDescriptor* descriptor) {
  if (!descriptor) return -1;
  ZOA_TRACE(kTraceRb, "------(ZOABridge_Bridge_initialize ThriftRpcBridge)-------------");

  Bridges::BridgeConfig* config = descriptor->config;
  if (!config) {
    // The host always supplies one; without it nothing below can run.
    ZOA_TRACE_ALWAYS("ThriftRpcBridge: initialization failed, the descriptor has no bridge configuration");
    descriptor->setError(BridgeErrors::Descriptor::kInitializeFailed,
                         BridgeErrors::Descriptor::kNoConfigurationText);
    return -1;
  }
  ZOA_TRACE(kTraceRb, "ThriftRpcBridge(static) - initialize - Proxy optimization is "
                          << (config->proxyOptimization ? 1 : 0));

  // Shared: the proxies and stubs made from it keep it alive past cleanup. Not
  // make_shared: the record's memory goes with its last share even while weak
  // references remain, so that a use after that is a use of freed memory, which the
  // sanitizer builds report.
  std::shared_ptr<ThriftRpcBridgeData> bridge(new ThriftRpcBridgeData());
  bridge->name = "ZOAThriftRpcBridge";
  bridge->proxyOptimization = config->proxyOptimization;
  bridge->statIndex = Bridges::BridgeInfo::getBridgeInfo().getBridgeStatIndex("ThriftRpc");
  bridge->routeViaRemoting =
      config->remotingRemote && config->remotingRemote->participatesInInvocation();
  if (bridge->routeViaRemoting) bridge->remotingRemote = config->remotingRemote;
  bridge->config.attach(config);

  std::shared_ptr<TPEventHandler> eventHandler = processEventHandler(*config);

  ZOA_TRACE(kTraceRb, "------(ZOABridge_Bridge_initialize: starting thrift server)-------------");
  if (ThriftServerUtil::getInstance().startServer(config->kernelId, eventHandler) != 0) {
    ZOA_TRACE_ALWAYS("ThriftRpcBridge: initialization failed, could not start thrift bridge server");
    descriptor->setError(BridgeErrors::Descriptor::kInitializeFailed,
                         BridgeErrors::Descriptor::kServersDidNotStartText);
    return -1;  // `bridge` is released here, with its counted reference
  }
  ZOA_TRACE(kTraceRb, "---(ZOABridge_Bridge_initialize: thrift server started ok)---");

  config->objectCount.store(0);
  fillConverterTables(*bridge);

  descriptor->setError(0, std::string());
  // The descriptor's share, which cleanup drops.
  bridge->published = bridge;
  descriptor->bridgeData = bridge.get();
  descriptor->getLangProxy = &getLangProxy;
  descriptor->getZOABinProxy = &getZOABinProxy;
  descriptor->cleanup = &cleanup;
  descriptor->kernelEvent = &kernelEvent;

  MessageTableManagerHolder& tables = MessageTableManagerHolder::instance();
  if (tables.empty()) {
    CountedRef<ZOAIService> dispatcher = getZOAService_20("ZOA.Framework.MessageDispatcher", "", "");
    // Raises ZOASystemException_20 to the host when the service is missing or cannot be cast.
    tables.set(interfaceCast<ZOAIMsgTableManagerInterface>(dispatcher.get(), true));
  }

  ZOA_TRACE(kTraceRb, "ThriftRpcBridge: ZOABridge_Bridge_initialize: thrift bridge initialized");
  return 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
