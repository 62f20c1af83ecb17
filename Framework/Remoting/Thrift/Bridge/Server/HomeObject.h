#pragma once
// What a reference text that leads home resolves to: the answer of the stub table's
// takeExportedObject, which the importing side receives through RegistryLookup.
#include <string>

#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct HomeObject {
  // The text names a stub of this table that offers the object at the text's address.
  bool found = false;
  // The object as the interface asked for, with one reference added for the caller; null
  // when the text was not found, or when it was and the object has no such face.
  ZOABinaryObject* object = nullptr;
  // The interface the stub offers the object as (when found).
  std::string offeredAs;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
