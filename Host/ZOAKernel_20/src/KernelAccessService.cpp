/*
 * Answers lookups by interface UUID alone from the kernel's table; a null out is reported as
 * kInterfaceNotFound, like an unknown interface.
 */
#include "KernelAccessService.h"

#include "ZOA/HostResultCodes.h"
#include "ZOA/Kernel.h"

namespace ZOA {

ZOAResult_20_0 KernelAccessService::lookupService(const char* /*interfaceName*/,
                                                  const ZOAUUID& interfaceId, void** out) {
  if (Kernel::instance().findServiceByInterface(interfaceId, out)) return ZOAResult_20_0::ok();
  return ZOAResult_20_0::error(HostCodes::kInterfaceNotFound);
}

}  // namespace ZOA
