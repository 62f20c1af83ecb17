#pragma once
// Ownership of type codes by whoever may delete them: the built-in set, a cache, or a
// load in progress (whose unpublished type codes die with it when the load fails).
#include <memory>

#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {

struct TypeCodeDeleter {
  void operator()(ZOATypeCode_20_0* typeCode) const { delete typeCode; }
};

using OwnedTypeCode = std::unique_ptr<ZOATypeCode_20_0, TypeCodeDeleter>;

}  // namespace ZOA
