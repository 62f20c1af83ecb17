#pragma once
// The service provider handed out by getServiceProvider_20: finds the kernel's services
// by name. This process runs a single kernel, the master, so a filter may only select
// that one. Stateless, thread-safe.
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/ServiceObject.h"

namespace ZOA {

class KernelServiceProvider : public ServiceObject<ZOAIServiceProviderInterface> {
 public:
  KernelServiceProvider() = default;
  ZOAResult_20_0 getService(const std::string& name, const std::string& filter,
                            CountedRef<ZOAIService>& out) override;

 private:
  ~KernelServiceProvider() override = default;
};

}  // namespace ZOA
