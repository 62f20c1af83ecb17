/*
 * Releases a result's contents by destroying it through its type code.
 */
#include "ZOA/ZOABinaryTypes.h"

#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAValueDestroy.h"

void ZOAResult_20_0::releaseDataReference(ZOAResult_20_0& result) {
  ZOA::destroyValue(ZOA::getTC_ZOA_ZOAResult_20_0(), &result);
}
