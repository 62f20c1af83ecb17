/*
 * Builds a method's one-line signature from the interface's type code: return type, name, then the
 * parameters in index order.
 */
#include "MethodText.h"

#include "ZOA/Json/ValueJson.h"
#include "ZOA/TypeKind.h"

namespace zoahost {

// Any value other than dir_out and dir_inout reads as "in", an unknown one included.
const char* directionName(int32_t direction) {
  return direction == ZOA::dir_out ? "out" : direction == ZOA::dir_inout ? "inout" : "in";
}

std::string methodText(const ZOA::ZOATypeCode_20_0& interfaceType, uint32_t method, bool everyDirection) {
  using ZOA::Json::ValueJson;
  std::string out = ValueJson::displayName(interfaceType.getMethodReturnType(method)) + " " +
                    interfaceType.getMethodName(method) + "(";
  for (uint32_t p = 0; p < interfaceType.getParameterCount(method); ++p) {
    if (p) out += ", ";
    const int32_t direction = interfaceType.getParameterDirection(method, p);
    // Without everyDirection an in parameter gets no direction word, so it starts with its type.
    if (everyDirection || direction != ZOA::dir_in) out += std::string(directionName(direction)) + " ";
    out += ValueJson::displayName(interfaceType.getParameterType(method, p)) + " " +
           interfaceType.getParameterName(method, p);
  }
  return out + ")";
}

}  // namespace zoahost
