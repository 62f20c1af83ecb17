#pragma once
// The sample calculator: a local object implementing Demo.ICalculator
// (SampleComponents/types/calculator.xml) with a method for each kind of value worth seeing
// on the wire.
// Thread-safe: the methods keep no state.
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace zoasamples {

constexpr const char* kCalculatorInterface = "Demo.ICalculator";
constexpr const char* kCalculatorImplementation = "Calculator:1.0";

// Loads the calculator's types into the process's type-code cache (once; a repeated
// load of the same definitions is harmless). Raises ZOASystemException_20 when the
// cache refuses them, for instance because another document defined the names first.
// `loaded`, when given, receives the document's types in document order.
void loadCalculatorTypes(std::vector<ZOA::TypeCodeRef>* loaded = nullptr);

// A new calculator, with the one reference the handle holds. Loads its types first.
ZOA::Component::LocalObjectRef makeCalculator();

}  // namespace zoasamples
