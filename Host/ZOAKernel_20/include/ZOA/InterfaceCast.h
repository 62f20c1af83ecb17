#pragma once
// Typed interface from a ZOAIService by the interface's UUID. With `raise` a failed
// cast raises ZOASystemException_20 (code 2010000000 + status, the host's texts);
// without, it yields an empty reference.
#include <string>

#include "ZOA/CountedRef.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAIService.h"

namespace ZOA {

// "Cast from interface ZOA.ZOAIService to <name>" followed by the status's suffix.
std::string interfaceCastFailureText(const std::string& interfaceName, int32_t status);

// The code a failed cast raises: 2010000000 + status, held at the largest 32-bit value
// for a status above 137483647 whose sum would not fit (the text still names the status).
int32_t interfaceCastErrorCode(int32_t status);

template <class I>
CountedRef<I> interfaceCast(ZOAIService* service, bool raise) {
  int32_t status = 1;
  void* out = nullptr;
  if (service) status = service->queryInterface(I::interfaceUUID(), &out);
  if (status == 0 && out) return CountedRef<I>::adopt(static_cast<I*>(out));
  if (raise) {
    ZOASystemException_20(interfaceCastErrorCode(status),
                          interfaceCastFailureText(I::interfaceName(), status), false)
        .raise("ZOAException");
  }
  return CountedRef<I>();
}

}  // namespace ZOA
