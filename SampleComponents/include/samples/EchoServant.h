#pragma once
// The echo servant: a local object that implements any interface by handing its inputs
// back. For each out parameter, in order, and then the return value, it takes the first
// in or inout value of the same type that no earlier output took and returns a copy;
// inout values come back as they arrived; every other output stays the type's empty
// (zero) value. getImplName, when the interface declares it as a String method without
// parameters, answers the implementation name. Thread-safe: it keeps no state.
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace zoasamples {

constexpr const char* kEchoImplementation = "Echo:1.0";

// Raises std::invalid_argument when the type code is not a valid interface.
ZOA::Component::LocalObjectRef makeEchoServant(const ZOA::TypeCodeRef& interfaceType);

}  // namespace zoasamples
