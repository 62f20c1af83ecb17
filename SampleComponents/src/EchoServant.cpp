/*
 * Builds an object for an interface that is known only at run time. makeEchoServant registers the
 * one function echo for each method by index, except a getImplName that the object answers itself.
 * echo learns the parameters and their types from the CallFrame, so it needs no code of its own
 * for any interface.
 */
#include "samples/EchoServant.h"

#include <cstdint>
#include <string>
#include <vector>

#include "ValueCopy.h"
#include "ZOA/Component/LocalObjectBuilder.h"

namespace zoasamples {

namespace {

using ZOA::Component::CallFrame;

bool sameType(const ZOA::ZOATypeCode_20_0* a, const ZOA::ZOATypeCode_20_0* b) {
  // Two type code objects may describe the same type, so equal names count as well.
  return a == b || (a != nullptr && b != nullptr && a->getName() == b->getName());
}

// With two Int32 inputs a and b, an Int32 out parameter and an Int32 result, the out parameter
// receives a and the result b.
void echo(CallFrame& f) {
  const uint32_t count = f.parameterCount();
  std::vector<bool> taken(count, false);
  // The first input of the type that no earlier output took, or null.
  auto source = [&](const ZOA::ZOATypeCode_20_0* type) -> const void* {
    for (uint32_t i = 0; i < count; ++i) {
      const int32_t direction = f.parameterDirection(i);
      if (taken[i] || direction == ZOA::dir_out || !sameType(f.parameterType(i), type)) continue;
      taken[i] = true;
      return f.argument(i);
    }
    return nullptr;
  };
  for (uint32_t i = 0; i < count; ++i) {
    if (f.parameterDirection(i) != ZOA::dir_out) continue;
    const ZOA::ZOATypeCode_20_0* type = f.parameterType(i);
    // When copyValue refuses the type, the output stays as it was, yet the input counts as taken.
    if (const void* from = source(type)) copyValue(type, from, f.argument(i));
  }
  const ZOA::ZOATypeCode_20_0* returnType = f.returnType();
  if (returnType != nullptr && returnType->getKind() != ZOA::tk_void) {
    if (const void* from = source(returnType)) copyValue(returnType, from, f.returnSpace());
  }
}

// getImplName as the object itself answers it: a String method without parameters.
bool answeredByTheObject(const ZOA::ZOATypeCode_20_0& type, uint32_t method) {
  const ZOA::ZOATypeCode_20_0* returnType = type.getMethodReturnType(method);
  return type.getMethodName(method) == "getImplName" && type.getParameterCount(method) == 0 &&
         returnType != nullptr && returnType->getKind() == ZOA::tk_string;
}

}  // namespace

ZOA::Component::LocalObjectRef makeEchoServant(const ZOA::TypeCodeRef& interfaceType) {
  ZOA::Component::LocalObjectBuilder builder(kEchoImplementation);
  builder.implement(interfaceType);  // refuses anything but a valid interface
  for (uint32_t m = 0; m < interfaceType->getMethodCount(); ++m) {
    if (!answeredByTheObject(*interfaceType, m)) builder.on(static_cast<int32_t>(m), &echo);
  }
  return builder.build();
}

}  // namespace zoasamples
