/*
 * Turns the status of an interface cast into an error code and a failure message, each computed
 * from its arguments alone.
 */
#include "ZOA/InterfaceCast.h"

#include <cstdint>

namespace ZOA {

namespace {

constexpr int32_t kInterfaceCastErrorBase = 2010000000;

}  // namespace

int32_t interfaceCastErrorCode(int32_t status) {
  // The sum is taken in 64 bits because a large status would overflow int32_t: status 1 gives
  // 2010000001, while anything above 137483647 is held at INT32_MAX.
  const int64_t code = int64_t{kInterfaceCastErrorBase} + status;
  return code > INT32_MAX ? INT32_MAX : static_cast<int32_t>(code);
}

std::string interfaceCastFailureText(const std::string& interfaceName, int32_t status) {
  std::string text = "Cast from interface ZOA.ZOAIService to " + interfaceName;
  switch (status) {
    case 1:
      return text + " failed. Object does not implement the desired interface.";
    case 2:
      return text + " failed. The typecode for the interface could not be loaded";
    case 3:
      return text + " failed. Cannot allocate a version 1 proxy.";
    case 4:
      return text + " failed. Cannot allocate a version 2 proxy.";
    default:
      break;
  }
  // Bridges report their internal failures as <bridge number> * 10000 + detail.
  const char* bridge = nullptr;
  // Integer division picks the bridge: 20005 / 10000 is 2, so C++, and the full 20005 is printed.
  // Statuses 5 to 9999 give 0 and end in the plain error text.
  switch (status / 10000) {
    case 1: bridge = "CORBA"; break;
    case 2: bridge = "C++"; break;
    case 3: bridge = "Java"; break;
    case 4: bridge = ".NET"; break;
    case 5: bridge = "Python"; break;
    default: break;
  }
  if (bridge) return text + " failed. Internal " + bridge + " bridge error=" + std::to_string(status);
  return text + " failed (error=" + std::to_string(status) + ")";
}

}  // namespace ZOA
