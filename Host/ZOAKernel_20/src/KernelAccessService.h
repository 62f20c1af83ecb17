#pragma once
// The kernel access interface handed out by getKernelAccessInterface_20_0: finds the
// first registered service that implements a given interface. Stateless, thread-safe.
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/ServiceObject.h"

namespace ZOA {

class KernelAccessService : public ServiceObject<ZOAIKernelAccessInterface> {
 public:
  KernelAccessService() = default;
  ZOAResult_20_0 lookupService(const char* interfaceName, const ZOAUUID& interfaceId,
                               void** out) override;
  using ZOAIKernelAccessInterface::lookupService;

 private:
  ~KernelAccessService() override = default;
};

}  // namespace ZOA
