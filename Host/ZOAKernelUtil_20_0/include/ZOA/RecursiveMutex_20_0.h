#pragma once
// The host's re-entrant mutex and its scoped lock.
#include <mutex>

#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Threading {

using RecursiveMutex_20_0 = BasicMutex_20_0<std::recursive_mutex>;
using RecursiveLock_20_0 = BasicLock_20_0<RecursiveMutex_20_0>;

}  // namespace Threading
}  // namespace ZOA
