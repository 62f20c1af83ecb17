#pragma once
// Builds a LocalObject: an implementation name, then for each interface it implements
// the interface's type code followed by the methods bound to C++ callables.
//
//   ZOA::Component::LocalObjectRef calc =
//       ZOA::Component::LocalObjectBuilder("Calc:1.0")
//           .implement(ZOA::getCachedTypeCode_20_0("Demo.ICalc"))
//           .on("add", [](ZOA::Component::CallFrame& f) {
//             f.ret<int32_t>() = f.in<int32_t>(0) + f.in<int32_t>(1);
//           })
//           .build();
//
// Mistakes in the definition (a type code that is not a valid interface, an interface
// given twice, a method name the interface lacks, a method bound twice, no interface
// at all) throw std::invalid_argument. Not thread-safe; build on one thread.
#include <cstdint>
#include <string>
#include <vector>

#include "ZOA/Component/LocalObject.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Component {

class LocalObjectBuilder {
 public:
  explicit LocalObjectBuilder(std::string implementationName);

  // Adds a face for the interface; the `on` calls that follow bind its methods.
  LocalObjectBuilder& implement(ZOATypeCode_20_0* interfaceType);
  LocalObjectBuilder& implement(const TypeCodeRef& interfaceType) { return implement(interfaceType.get()); }
  LocalObjectBuilder& on(const std::string& methodName, LocalObject::Method method);
  LocalObjectBuilder& on(int32_t methodIndex, LocalObject::Method method);

  // The new object as its first face, with the one reference the handle holds. The
  // builder is empty afterwards.
  LocalObjectRef build();

 private:
  std::string m_implementationName;
  std::vector<LocalObject::FaceDefinition> m_faces;
};

}  // namespace Component
}  // namespace ZOA
