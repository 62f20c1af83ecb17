/*
 * Queries an object for another interface and wraps the result in a handle of its own.
 */
#include "ZOA/Component/ObjectRef.h"

#include "ZOA/HostMemory.h"
#include "ZOA/ZOAValues.h"

namespace ZOA {
namespace Component {

ObjectRef ObjectRef::getInterface(const std::string& interfaceName, int32_t* status) const {
  if (!m_object) {
    if (status) *status = 1;
    return ObjectRef();
  }
  ZOAString name{0, 0, nullptr};
  Values::setString(name, interfaceName);
  ZOABinaryObject* out = nullptr;
  int32_t result = m_object->getInterface(m_object, &name, &out);
  ZOA_FreeMem_20_0(name.text, 0);
  if (status) *status = result;
  if (result != 0) return ObjectRef();
  // The reference obtained by getInterface passes to the new handle, so none is added here.
  return adopt(out);
}

}  // namespace Component
}  // namespace ZOA
