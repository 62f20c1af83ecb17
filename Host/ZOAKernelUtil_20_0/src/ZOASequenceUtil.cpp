#include "ZOA/ZOASequenceUtil.h"

#include "ZOA/HostMemory.h"
#include "ZOA/ZOATypeCode_20_0.h"
#include "ZOA/ZOAValueDestroy.h"

namespace ZOA {
namespace Sequence {

void freeSeqData_20_0(ZOASequence& sequence, ZOATypeCode_20_0* elementType) {
  if (sequence.data && elementType && sequence.count > 0) {
    unsigned char* first = static_cast<unsigned char*>(sequence.data);
    const uint64_t stride = elementType->bridgeData().size;
    for (int32_t i = 0; i < sequence.count; ++i) destroyValue(elementType, first + static_cast<uint64_t>(i) * stride);
  }
  ZOA_FreeMem_20_0(sequence.data, 0);
  sequence.data = nullptr;
  sequence.count = 0;
}

}  // namespace Sequence
}  // namespace ZOA
