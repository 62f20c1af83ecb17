#pragma once
// The bridge for programs that load it themselves (zoahost, the demos, the example, the
// benchmarks, the soak's workers): configures this process's kernel, loads the bridge
// library the way a kernel does (dlopen and the one exported symbol), calls its entry
// point, turns reference texts into callable proxies through the descriptor's
// getZOABinProxy and local objects into reference texts through its getLangProxy.
// Header-only, so that every program that loads the bridge shares this one path.
//
//   zoahost::BridgeLibrary bridge;
//   if (!bridge.start(path, kernelId, &error)) ...
//   ZOA::Component::ObjectRef calc = bridge.proxy("Demo.ICalculator", referenceText, &error);
//   calc.invoke(0, args, &sum, &exception);
//
// Lifetime: every proxy must be released before cleanup (or the destructor, which calls
// it). The library itself stays loaded until the process ends: its server threads ran
// inside it. Not thread-safe: one thread starts the bridge and asks for proxies (their
// outcome is read from the descriptor's one shared pair); the proxies themselves may be
// called from any number of threads at once.
#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/InterfaceCast.h"
#include "ZOA/Kernel.h"
#include "ZOA/Services/GeneralRemotingRemoteService.h"
#include "ZOA/Services/LoggerService.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"

namespace zoahost {

class BridgeLibrary {
 public:
  BridgeLibrary() = default;
  ~BridgeLibrary() { cleanup(); }
  BridgeLibrary(const BridgeLibrary&) = delete;
  BridgeLibrary& operator=(const BridgeLibrary&) = delete;

  // Proxy optimisation for the bridge to start (off unless set before start): with it on,
  // referenceTextOf a proxy hands on the reference it was made from.
  void setProxyOptimization(bool on) { m_config.proxyOptimization = on; }
  // The logger the bridge is to trace through (zoahost/ProgramLog.h), registered once the
  // kernel's standard services are in, in place of the one they configure: the bridge
  // keeps the first logger it finds. Without one, the kernel's configured logger, if any.
  void setLogger(ZOA::ZOAIService* logger) { m_logger = ZOA::CountedRef<ZOA::ZOAIService>::retain(logger); }

  // Configures the kernel (its id and the standard services), loads the library at
  // `path` and initialises the bridge. False with *error set when any step failed.
  bool start(const std::string& path, uint32_t kernelId, std::string* error) {
    try {
      ZOA::Kernel& kernel = ZOA::Kernel::instance();
      kernel.setKernelId(kernelId);
      kernel.installStandardServices();
      if (m_logger) kernel.registerService(ZOA::LoggerService::serviceName(), m_logger);
      m_config.kernelId = kernelId;
      m_config.remotingRemote = ZOA::interfaceCast<ZOA::ZOAIGeneralRemotingRemoteInterface>(
          kernel.findService(ZOA::GeneralRemotingRemoteService::serviceName()).get(), true);
    } catch (const ZOA::ZOAException_20& e) {
      *error = "cannot configure the kernel: " + e.getText();
      return false;
    }
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      *error = "cannot load the bridge " + path + ": " + ::dlerror();
      return false;
    }
    const auto initialize = reinterpret_cast<ZOA::Framework::Bridges::BridgeInitializeFn>(
        ::dlsym(library, ZOA::Framework::Bridges::kBridgeInitializeSymbol));
    if (!initialize) {
      *error = path + " does not export " + ZOA::Framework::Bridges::kBridgeInitializeSymbol;
      return false;
    }
    m_descriptor.bridgeName = "ThriftRpc";
    m_descriptor.config = &m_config;
    int32_t result = -1;
    try {
      result = initialize(&m_descriptor);
      m_report = {"ZOABridge_Bridge_initialize returned " + std::to_string(result)};
    } catch (const ZOA::ZOAException_20& e) {
      m_report = {"ZOABridge_Bridge_initialize raised " + e.getName() + " " + std::to_string(e.getCode()) + ": " +
                  e.getText()};
      reportDescriptor();
      *error = "the bridge's entry point raised " + std::to_string(e.getCode()) + ": " + e.getText();
      cleanup();  // set only when the raise came after the descriptor was filled
      return false;
    }
    reportDescriptor();
    if (result != 0 || !m_descriptor.getZOABinProxy) {
      const ZOA::Framework::Bridges::BridgeError outcome = m_descriptor.error();
      *error = "the bridge's entry point returned " + std::to_string(result) + " (" +
               std::to_string(outcome.code) + ": " + outcome.text + ")";
      cleanup();
      return false;
    }
    return true;
  }

  // What the entry point left in the descriptor, as zoahost init prints it: its result
  // (or what it raised), then one line per field ("  errorCode: 0", "  getLangProxy:
  // set", ...). Empty until start has called the entry point.
  const std::vector<std::string>& initializationReport() const { return m_report; }

  // A proxy of the object that the reference text names, offered as the loaded
  // interface `interfaceName`, with one reference the handle holds; empty with *error
  // set when the interface is unknown or the bridge refused the text.
  ZOA::Component::ObjectRef proxy(const std::string& interfaceName, const std::string& referenceText,
                                  std::string* error) {
    const ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0(interfaceName, false);
    if (!type || !type->isValid() || type->getKind() != ZOA::tk_interface) {
      *error = "unknown interface " + interfaceName;
      return ZOA::Component::ObjectRef();
    }
    if (!m_descriptor.getZOABinProxy) {
      *error = "the bridge is not started";
      return ZOA::Component::ObjectRef();
    }
    ZOAReferenceHolder* holder = ZOA::Framework::Bridges::newReferenceHolder(referenceText);
    const ZOA::ZOAUUID id = type->getUUID();
    ZOABinaryObject* object = m_descriptor.getZOABinProxy(&m_descriptor, id.first, id.second, 1, holder);
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    // With a proxy in hand the outcome pair says which of the two successes this was.
    const ZOA::Framework::Bridges::BridgeError outcome = m_descriptor.error();
    if (!object) {
      *error = "getZOABinProxy failed with " + std::to_string(outcome.code) + ": " + outcome.text;
      return ZOA::Component::ObjectRef();
    }
    // A new proxy (0) comes without a reference, the caller adds the first; the local
    // object itself (-1) comes with one already added for the caller.
    return outcome.code == kLocalObjectReturned ? ZOA::Component::ObjectRef::adopt(object)
                                                : ZOA::Component::ObjectRef::retain(object);
  }

  // The reference text of `object`, offered as `interfaceType`, through the descriptor's
  // getLangProxy; empty with *error set when the bridge refused.
  std::string referenceTextOf(const ZOA::ZOATypeCode_20_0* interfaceType, ZOABinaryObject* object,
                              std::string* error) {
    if (!m_descriptor.getLangProxy) {
      *error = "the bridge is not started";
      return std::string();
    }
    const ZOA::ZOAUUID id = interfaceType->getUUID();
    ZOAReferenceHolder* holder = m_descriptor.getLangProxy(&m_descriptor, id.first, id.second, 1, object);
    if (!holder) {
      const ZOA::Framework::Bridges::BridgeError outcome = m_descriptor.error();
      *error = "getLangProxy failed with " + std::to_string(outcome.code) + ": " + outcome.text;
      return std::string();
    }
    std::string text(holder->text ? holder->text : "", holder->length > 0 ? static_cast<size_t>(holder->length) : 0);
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    return text;
  }

  // The reference text of a local object offered as the loaded interface
  // `interfaceName`; false with *error set when the interface is unknown or the bridge
  // refused.
  bool exportObject(const std::string& interfaceName, ZOABinaryObject* object, std::string* text,
                    std::string* error) {
    const ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0(interfaceName, false);
    if (!type || !type->isValid() || type->getKind() != ZOA::tk_interface) {
      *error = "unknown interface " + interfaceName;
      return false;
    }
    *text = referenceTextOf(type.get(), object, error);
    return !text->empty();
  }

  // The host's event to the bridge (3 closes the pooled connections to `kernelId`).
  void kernelEvent(int32_t code, int32_t kernelId) {
    if (!m_descriptor.kernelEvent) return;
    ZOA::Framework::Bridges::BridgeEvent event;
    event.code = code;
    event.kernelId = kernelId;
    m_descriptor.kernelEvent(nullptr, &event);
  }

  // The bridge's live proxies and stubs in this process.
  int32_t objectCount() const { return m_config.objectCount.load(); }

  // Stops the bridge's servers and frees its record; the entry points are not called
  // again. Harmless when the bridge never started or has been cleaned up.
  void cleanup() {
    if (!m_descriptor.cleanup) return;
    m_descriptor.cleanup(&m_descriptor);
    m_descriptor.cleanup = nullptr;
    m_descriptor.getZOABinProxy = nullptr;
    m_descriptor.getLangProxy = nullptr;
  }

 private:
  // getZOABinProxy's outcome code when the text led back to an object of this process.
  static constexpr int32_t kLocalObjectReturned = -1;

  void reportDescriptor() {
    auto set = [](const void* p) { return std::string(p ? "set" : "not set"); };
    const ZOA::Framework::Bridges::BridgeError outcome = m_descriptor.error();
    m_report.push_back("  errorCode: " + std::to_string(outcome.code));
    m_report.push_back("  errorText: " + outcome.text);
    m_report.push_back("  bridgeData: " + set(m_descriptor.bridgeData));
    m_report.push_back("  getLangProxy: " + set(reinterpret_cast<const void*>(m_descriptor.getLangProxy)));
    m_report.push_back("  getZOABinProxy: " + set(reinterpret_cast<const void*>(m_descriptor.getZOABinProxy)));
    m_report.push_back("  cleanup: " + set(reinterpret_cast<const void*>(m_descriptor.cleanup)));
    m_report.push_back("  kernelEvent: " + set(reinterpret_cast<const void*>(m_descriptor.kernelEvent)));
  }

  ZOA::Framework::Bridges::BridgeConfig m_config;
  ZOA::Framework::Bridges::BridgeDescriptor m_descriptor;
  ZOA::CountedRef<ZOA::ZOAIService> m_logger;
  std::vector<std::string> m_report;
};

}  // namespace zoahost
