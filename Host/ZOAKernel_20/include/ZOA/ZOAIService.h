#pragma once
// The base of every host service and host interface: counted, and castable to a
// typed interface by the interface's UUID. Implementations count atomically.
#include <cstdint>

#include "ZOA/ZOAUUID.h"

namespace ZOA {

class ZOAIService {
 public:
  static constexpr const char* interfaceName() { return "ZOA.ZOAIService"; }
  static constexpr ZOAUUID interfaceUUID() { return {0x2f3e0c2315203494ULL, 0x97dd8c68fad5821eULL}; }

  virtual void addReference() = 0;
  virtual void releaseReference() = 0;
  // 0 and a counted reference in *out when the service implements the interface;
  // otherwise a cast status (1: does not implement it) and *out untouched.
  virtual int32_t queryInterface(const ZOAUUID& interfaceId, void** out) = 0;

 protected:
  virtual ~ZOAIService() = default;
};

}  // namespace ZOA
