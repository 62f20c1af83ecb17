#pragma once
// The bridge loaded into the test process the way a kernel loads it (dlopen and the one
// exported symbol), once per process, with the host's logger service capturing its
// trace lines. Proxies of the objects that zoahost children export come from their
// reference texts through the descriptor's getZOABinProxy, as the kernel obtains them.
//
// The process's kwe and user identity is a throwaway one, published through "Resource"
// and "CertDir" before the bridge starts, so that children spawned afterwards inherit
// the same identity and both ends of a secure connection trust each other.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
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
#include "zoahost/BridgeIdentity.h"

namespace zoatest {

// The trace classes of the test process: the call handle's lines, the connection lines
// (one "init ok" per new connection), the pool's closing lines and the per-call lines.
constexpr const char* kTestProcessTraceClasses = "pc:gc:uc:sn";
constexpr uint32_t kTestProcessKernelId = 1;
// Proxy optimisation in the test process's bridge: on in the program built from the
// *_optimized_test.cpp files (tests/CMakeLists.txt), off in every other.
#ifdef ZOA_TEST_PROXY_OPTIMIZATION
constexpr bool kTestProcessProxyOptimization = true;
#else
constexpr bool kTestProcessProxyOptimization = false;
#endif
// Reclaiming what dead peers held, in the test process's bridge and (inherited) in its
// children: on in the program built from the *_reclaim_test.cpp files, off in every other.
#ifdef ZOA_TEST_RECLAIM_DEAD_PEERS
constexpr bool kTestProcessReclaimsDeadPeers = true;
#else
constexpr bool kTestProcessReclaimsDeadPeers = false;
#endif

class RemoteBridge {
 public:
  static RemoteBridge& instance() {
    static RemoteBridge bridge;
    return bridge;
  }

  // Empty when the bridge is up; otherwise why not.
  const std::string& failure() const { return m_failure; }

  // A proxy for the object of `referenceText`, offered as `interfaceName`, with the first
  // local reference added for the caller; empty when the factory answered none. The
  // factory's error code goes to *errorCode when given.
  ZOA::Component::ObjectRef proxy(const std::string& interfaceName, const std::string& referenceText,
                                  int32_t* errorCode = nullptr) {
    const ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0(interfaceName, false);
    if (!type) return ZOA::Component::ObjectRef();
    const ZOA::ZOAUUID id = type->getUUID();
    ZOAReferenceHolder* holder = ZOA::Framework::Bridges::newReferenceHolder(referenceText);
    ZOABinaryObject* object = m_descriptor.getZOABinProxy(&m_descriptor, id.first, id.second, 1, holder);
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    const int32_t code = m_descriptor.error().code;
    if (errorCode != nullptr) *errorCode = code;
    // -1: the local object itself, with the caller's reference already added.
    return code == -1 ? ZOA::Component::ObjectRef::adopt(object) : ZOA::Component::ObjectRef::retain(object);
  }

  // The reference text of a local object of this process, offered as `interfaceName`,
  // through the descriptor's getLangProxy; empty when the factory refused.
  std::string referenceText(const std::string& interfaceName, ZOABinaryObject* object) {
    const ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0(interfaceName, false);
    if (!type) return std::string();
    const ZOA::ZOAUUID id = type->getUUID();
    ZOAReferenceHolder* holder = m_descriptor.getLangProxy(&m_descriptor, id.first, id.second, 1, object);
    if (holder == nullptr) return std::string();
    std::string text(holder->text, holder->length > 0 ? static_cast<size_t>(holder->length) : 0);
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    return text;
  }

  // The host's event to the bridge (code 0 disables every later outgoing call).
  int32_t kernelEvent(int32_t code, int32_t kernelId) {
    ZOA::Framework::Bridges::BridgeEvent event;
    event.code = code;
    event.kernelId = kernelId;
    return m_descriptor.kernelEvent(nullptr, &event);
  }

  // The bridge's live proxies and stubs.
  int32_t objectCount() const { return m_config.objectCount.load(); }

  // Trace lines are read from a mark on: lines of earlier tests in the same process stay
  // out of a test's view.
  size_t traceMark() const { return m_logger ? m_logger->entries().size() : 0; }
  // The trace lines (level 0) from `mark` on, without their "pid[...] " prefix; lines
  // without it are kept whole (the pool's and the registry's dumps).
  std::vector<std::string> traceLinesSince(size_t mark) const {
    std::vector<std::string> lines;
    if (!m_logger) return lines;
    const std::string prefix = "pid[" + std::to_string(::getpid()) + "] ";
    const std::vector<ZOA::LoggerService::Entry> entries = m_logger->entries();
    for (size_t i = mark; i < entries.size(); ++i) {
      if (entries[i].level != 0) continue;
      const std::string& text = entries[i].text;
      lines.push_back(text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text);
    }
    return lines;
  }

  RemoteBridge(const RemoteBridge&) = delete;
  RemoteBridge& operator=(const RemoteBridge&) = delete;

 private:
  // At process end, as a host shuts down: the servers stop before the records they
  // read go.
  ~RemoteBridge() {
    if (m_descriptor.cleanup != nullptr) m_descriptor.cleanup(&m_descriptor);
  }

  RemoteBridge() {
    ::setenv("DEBUG_THRIFTBRIDGE", kTestProcessTraceClasses, 1);
    ::setenv("TbReclaimDeadPeers", kTestProcessReclaimsDeadPeers ? "1" : "0", 1);
    ::setenv("TbUniqueKernelIds", kTestProcessReclaimsDeadPeers ? "1" : "0", 1);
    if (!m_identity.setUp(zoahost::BridgeIdentity::Policy::kThrowaway, "", &m_failure)) return;
    try {
      ZOA::Kernel& kernel = ZOA::Kernel::instance();
      kernel.setKernelId(kTestProcessKernelId);
      kernel.installStandardServices();
      m_logger = ZOA::LoggerService::inMemory();
      kernel.registerService(ZOA::LoggerService::serviceName(),
                             ZOA::CountedRef<ZOA::ZOAIService>::retain(m_logger->asService()));
      std::ifstream calculatorTypes(ZOA_SOURCE_DIR "/SampleComponents/types/calculator.xml");
      std::ostringstream text;
      text << calculatorTypes.rdbuf();
      ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(text.str(), true, nullptr);
      m_config.kernelId = kTestProcessKernelId;
      m_config.proxyOptimization = kTestProcessProxyOptimization;
      m_config.remotingRemote = ZOA::interfaceCast<ZOA::ZOAIGeneralRemotingRemoteInterface>(
          kernel.findService(ZOA::GeneralRemotingRemoteService::serviceName()).get(), true);
    } catch (const ZOA::ZOAException_20& e) {
      m_failure = "host set-up: " + e.getText();
      return;
    }
    m_descriptor.bridgeName = "ThriftRpc";
    m_descriptor.config = &m_config;
    // The library stays loaded until the process ends: its server threads run inside it.
    void* library = ::dlopen(ZOA_BRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      m_failure = std::string("dlopen: ") + ::dlerror();
      return;
    }
    auto initialize = reinterpret_cast<ZOA::Framework::Bridges::BridgeInitializeFn>(
        ::dlsym(library, ZOA::Framework::Bridges::kBridgeInitializeSymbol));
    if (initialize == nullptr || initialize(&m_descriptor) != 0 || m_descriptor.getZOABinProxy == nullptr) {
      m_failure = "the bridge did not initialise: " + m_descriptor.error().text;
    }
  }

  std::string m_failure;
  zoahost::BridgeIdentity m_identity;
  ZOA::CountedRef<ZOA::LoggerService> m_logger;
  ZOA::Framework::Bridges::BridgeConfig m_config;
  ZOA::Framework::Bridges::BridgeDescriptor m_descriptor;
};

}  // namespace zoatest
