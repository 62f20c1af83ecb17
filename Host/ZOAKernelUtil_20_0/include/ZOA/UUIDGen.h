#pragma once
#include <string>

#include "ZOA/ZOAUUID.h"

namespace ZOA {
// A deterministic name-based UUID: the same text always gives the same UUID. It never
// equals one of the host's fixed interface identifiers (those are reserved).
ZOAUUID genUUID_20_0(const std::string& text);
// True for the host's fixed interface identifiers that genUUID_20_0 never returns.
bool isReservedUUID(const ZOAUUID& uuid);
}  // namespace ZOA
