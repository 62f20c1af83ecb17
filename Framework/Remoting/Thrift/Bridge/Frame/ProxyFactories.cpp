#include "Frame/ProxyFactories.h"

#include <memory>
#include <string>
#include <utility>

#include "Frame/BridgeErrors.h"
#include "Frame/BridgeFigures.h"
#include "Frame/FiguresLine.h"
#include "Frame/MessageTableManagerHolder.h"
#include "Frame/SubsystemLinks.h"
#include "Frame/TextReaderScope.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Frame/Trace.h"
#include "Server/ThriftServerUtil.h"
#include "ZOA/BaseStringUtility.h"
#include "ZOA/Framework/Bridges/BridgeInfo.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

namespace Descriptor = BridgeErrors::Descriptor;
namespace Factory = BridgeErrors::Factory;

const StringUtility::BaseStringUtility& strings() {
  return StringUtility::baseStringUtilityInstance_20_0();
}

std::string uuidText(uint64_t first, uint64_t second) {
  return "UUID={" + strings().stringFromInt64(static_cast<int64_t>(first), true) + "," +
         strings().stringFromInt64(static_cast<int64_t>(second), true) + "}";
}

// Factories run on several host threads at once and share the descriptor's one pair:
// it is written as a whole under the descriptor's lock, which the host's read takes too.
void report(Bridges::BridgeDescriptor* descriptor, int32_t code, std::string text) {
  descriptor->setError(code, std::move(text));
}

// Steps shared by both factories before the factory itself runs: the type code is
// looked up first, so an unknown UUID wins over a wrong version. Empty on failure,
// with the failure reported in the descriptor.
TypeCodeRef typeCodeForFactory(Bridges::BridgeDescriptor* descriptor, const char* traceHead,
                               uint64_t uuidFirst, uint64_t uuidSecond, int32_t version) {
  TypeCodeRef typeCode = getCachedTypeCode_20_0(ZOAUUID{uuidFirst, uuidSecond}, false);
  if (!typeCode || !typeCode->isValid()) {
    report(descriptor, Descriptor::kTypeCodeMissing, "Could not load ZOATypeCode for " + uuidText(uuidFirst, uuidSecond));
    return TypeCodeRef();
  }
  ZOA_TRACE(kTraceRb, traceHead << typeCode->getName());
  if (version != 1) {
    report(descriptor, Descriptor::kUnsupportedVersion,
           "ThriftRpcBridge does not support version " + strings().stringFromInt32(version, false) +
               " proxies");
    return TypeCodeRef();
  }
  return typeCode;
}

}  // namespace

void reportFactoryFailure(Bridges::BridgeDescriptor* descriptor, int32_t result,
                          int32_t creationCode, const char* creationText, uint64_t uuidFirst,
                          uint64_t uuidSecond) {
  if (result == Factory::kNoTypeCode) {
    report(descriptor, Descriptor::kTypeCodeMissing, "ZOATypeCode value was null for " + uuidText(uuidFirst, uuidSecond));
  } else if (result == Factory::kNotMade) {
    report(descriptor, creationCode, creationText);
  } else {
    // In 64 bits: a result near the top of the 32-bit range must not wrap.
    report(descriptor, Descriptor::kUnknownResult,
           "Unknown error occurred - code=" + strings().stringFromInt64(int64_t{result} + Descriptor::kUnknownResultOffset, false));
  }
}

ZOAReferenceHolder* getLangProxy(Bridges::BridgeDescriptor* descriptor, uint64_t uuidFirst,
                                 uint64_t uuidSecond, int32_t version, ZOABinaryObject* object) {
  ZOA_TRACE(kTraceRb, "ThriftRpcBridge: getLangProxy - uuid={" << uuidFirst << "," << uuidSecond
                                                               << "}  version=" << version);
  TypeCodeRef typeCode = typeCodeForFactory(descriptor, "ThriftRpcBridge(static) - getLangProxy - ",
                                            uuidFirst, uuidSecond, version);
  if (!typeCode) return nullptr;

  ZOAReferenceHolder* holder = nullptr;
  // The host hands the text to whom it likes, also when it asks on a server thread in the
  // middle of a peer's call: the text is on its way to no run in particular.
  const TextReaderScope anyReader(nullptr);
  const int32_t result = exportLocalObject(
      static_cast<ThriftRpcBridgeData*>(descriptor->bridgeData), typeCode, object, &holder);
  if (result == Factory::kMade && holder) {
    report(descriptor, Descriptor::kSuccess, std::string());
    return holder;
  }
  // A holder that came with a failure result is not handed to the host, so free it here.
  if (holder) Bridges::freeReferenceHolder(holder);
  reportFactoryFailure(descriptor, result, Descriptor::kLangProxyFailed, Descriptor::kLangProxyFailedText,
                       uuidFirst, uuidSecond);
  return nullptr;
}

ZOABinaryObject* getZOABinProxy(Bridges::BridgeDescriptor* descriptor, uint64_t uuidFirst,
                                uint64_t uuidSecond, int32_t version,
                                ZOAReferenceHolder* reference) {
  ZOA_TRACE(kTraceRb, "ThriftRpcBridge - getZOABinProxy - uuid={" << uuidFirst << "," << uuidSecond
                                                                  << "}  version=" << version);
  TypeCodeRef typeCode = typeCodeForFactory(descriptor, "ThriftRpcBridge - getZOABinProxy - ",
                                            uuidFirst, uuidSecond, version);
  if (!typeCode) return nullptr;

  ZOABinaryObject* object = nullptr;
  const int32_t result = importRemoteObject(
      static_cast<ThriftRpcBridgeData*>(descriptor->bridgeData), typeCode, reference, &object);
  if (result <= 0 && object) {
    report(descriptor, result, std::string());
    return object;
  }
  // An object that came with a failure result is not handed to the host: drop it.
  if (object) object->releaseReference(object);
  reportFactoryFailure(descriptor, result, Descriptor::kBinProxyFailed, Descriptor::kBinProxyFailedText,
                       uuidFirst, uuidSecond);
  return nullptr;
}

void cleanup(Bridges::BridgeDescriptor* descriptor) {
  ZOA_TRACE(kTraceRb, "ThriftRpcBridge: cleanup");
  auto* bridge = descriptor ? static_cast<ThriftRpcBridgeData*>(descriptor->bridgeData) : nullptr;
  ZOA_TRACE(kTraceRb, "ThriftRpcBridge: stopping the server");
  // Returns once every connection thread has ended, so no stub call still reads the
  // record's remoting reference below; with the stop time-out, possibly before.
  ThriftServerUtil::getInstance().stopServers();
  MessageTableManagerHolder::instance().release();
  ZOA_TRACE(kTraceRb, "ThriftRpcBridge: stopped the server");
  if (bridge == nullptr) return;
  // The host may free its configuration from now on; the proxies it still holds, and
  // the stubs, count themselves out in the record's link instead.
  bridge->config.detach();
  // A connection that the stop left in its servant may still route its call through the
  // host's remoting interface when it comes back: the record keeps it then, until its
  // last share goes.
  if (!ThriftServerUtil::getInstance().leftConnectionsBehind()) bridge->remotingRemote.reset();
  // The field is cleared so that a repeated cleanup finds nothing. The record goes with
  // the descriptor's share unless a proxy or stub still holds one: then it goes with
  // the last of them, and calls through them complete as before cleanup.
  descriptor->bridgeData = nullptr;
  const std::shared_ptr<ThriftRpcBridgeData> share = std::move(bridge->published);
}

void writeFiguresLine() {
  ThriftServerUtil& registry = ThriftServerUtil::getInstance();
  FiguresLine::Figures figures;
  figures.pid = processId();
  figures.kid = registry.kid();
  figures.stubs = registry.stubGroups();
  figures.pool = pooledConnections();
  figures.servers = registry.serverConnections();
  figures.counts = BridgeFigures::counts();
  Bridges::BridgeInfo& statistics = Bridges::BridgeInfo::getBridgeInfo();
  // The key under which the entry point took the record's statistics index.
  const int32_t statIndex = statistics.getBridgeStatIndex("ThriftRpc");
  figures.hostCalls = statistics.callCount(statIndex);
  figures.hostProxiesCreated = statistics.proxyCount(statIndex);
  figures.liveBlocks = Memory::liveBlocks();
  ZOA_TRACE_ALWAYS(FiguresLine::text(figures));
}

int32_t kernelEvent(void* /*unused*/, Bridges::BridgeEvent* event) {
  if (!event) return 0;
  switch (event->code) {
    case KernelEvent::kDisable:
      disableOutgoingCalls();
      break;
    case KernelEvent::kStopServers:
      ThriftServerUtil::getInstance().stopServers();
      break;
    case KernelEvent::kDisableAndDropTables:
      disableOutgoingCalls();
      MessageTableManagerHolder::instance().release();
      break;
    case KernelEvent::kKernelGone:
      closeConnectionsToRemoteKernel(event->kernelId);
      // With TbReclaimDeadPeers, what the kernel's runs held here goes too.
      ThriftServerUtil::getInstance().reclaimKernel(event->kernelId);
      break;
    case KernelEvent::kWriteFigures:
      writeFiguresLine();
      break;
    default:
      break;  // other codes are not the bridge's business
  }
  return 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
