/*
 * Destroys a sequence's elements, frees its buffer and leaves it empty.
 */
#include "ZOA/ZOASequenceUtil.h"

#include "ZOA/HostMemory.h"
#include "ZOA/ZOATypeCode_20_0.h"
#include "ZOA/ZOAValueDestroy.h"

namespace ZOA {
namespace Sequence {

void freeSeqData_20_0(ZOASequence& sequence, ZOATypeCode_20_0* elementType) {
  // Elements need their type to be destroyed; without one only the buffer goes.
  if (sequence.data && elementType && sequence.count > 0) {
    destroyElements(elementType, sequence.data, static_cast<uint64_t>(sequence.count));
  }
  ZOA_FreeMem_20_0(sequence.data, 0);
  sequence.data = nullptr;
  sequence.count = 0;
}

}  // namespace Sequence
}  // namespace ZOA
