#pragma once
// The kernel object of this process: its kernel id and the services it offers by name.
// A host program configures it before it loads a bridge. Thread-safe (one mutex).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Mutex_20_0.h"
#include "ZOA/ZOAIService.h"

namespace ZOA {

class Kernel {
 public:
  static Kernel& instance();

  void setKernelId(uint32_t kernelId);
  uint32_t kernelId() const;

  // Offers a service under a name ("ZOA.Framework.MessageDispatcher", ...); a second
  // registration under the same name replaces the first.
  void registerService(const std::string& name, CountedRef<ZOAIService> service);
  void unregisterService(const std::string& name);
  // Drops every service and resets the kernel id to 0 (tests use it between cases).
  void reset();

  CountedRef<ZOAIService> findService(const std::string& name) const;
  // The first registered service that implements the interface, as that interface
  // (a counted reference in *out); false when none does.
  bool findServiceByInterface(const ZOAUUID& interfaceId, void** out) const;

  // Registers the standard services: a logger (see LoggerService::fromEnvironment), the
  // message dispatcher with its tables, the environment registry (secure name pairs from
  // the environment) and the general remoting remote service. A malformed configuration
  // raises ZOASystemException_20 (HostCodes::kConfigurationError) before anything is
  // registered.
  void installStandardServices();

 private:
  Kernel() = default;
  mutable ZOA::Threading::Mutex_20_0 m_mutex;
  uint32_t m_kernelId ZOA_GUARDED_BY(m_mutex) = 0;
  std::vector<std::pair<std::string, CountedRef<ZOAIService>>> m_services ZOA_GUARDED_BY(m_mutex);
};

// Host entry points.
CountedRef<ZOAIService> getZOAService_20(const std::string& name, const std::string& unused1,
                                         const std::string& unused2);
CountedRef<ZOAIServiceProviderInterface> getServiceProvider_20();
uint32_t getZOAKernelID_20();
CountedRef<ZOAIKernelAccessInterface> getKernelAccessInterface_20_0();

}  // namespace ZOA
