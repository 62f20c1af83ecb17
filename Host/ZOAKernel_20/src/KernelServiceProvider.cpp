/*
 * Finds a kernel service by name once the filter is accepted, which means empty or exactly
 * "SA.kernel=master"; out is assigned only on success, so a failed lookup leaves the caller's
 * reference alone.
 */
#include "KernelServiceProvider.h"

#include "ZOA/HostResultCodes.h"
#include "ZOA/Kernel.h"

namespace ZOA {

ZOAResult_20_0 KernelServiceProvider::getService(const std::string& name, const std::string& filter,
                                                 CountedRef<ZOAIService>& out) {
  if (!filter.empty() && filter != "SA.kernel=master") {
    return ZOAResult_20_0::error(HostCodes::kServiceFilterNotMatched);
  }
  CountedRef<ZOAIService> service = Kernel::instance().findService(name);
  if (!service) return ZOAResult_20_0::error(HostCodes::kServiceNotFound);
  out = std::move(service);
  return ZOAResult_20_0::ok();
}

}  // namespace ZOA
