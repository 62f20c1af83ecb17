/*
 * Thin entry points that turn a null type code or value into a harmless result before they use the
 * type code.
 */
#include "ZOA/ZOABinary.h"

#include "ZOA/ZOAValueDestroy.h"

namespace ZOA {
namespace ZOABinary {

const ZOABinaryBridgeData* getZOABinaryTypeCodeBridgeData(const ZOATypeCode_20_0* typeCode) {
  return typeCode ? &typeCode->bridgeData() : nullptr;
}

}  // namespace ZOABinary
}  // namespace ZOA

void ZOA_DestroyBinary(const ZOA::ZOATypeCode_20_0* typeCode, void* value) {
  if (!typeCode || !value) return;
  ZOA::destroyValue(typeCode, value);
}
