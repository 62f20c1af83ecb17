#pragma once
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
class ZOATypeCode_20_0;
namespace Sequence {
// Destroys the elements of a host sequence (elementType tells how) and frees its data;
// the sequence becomes empty.
void freeSeqData_20_0(ZOASequence& sequence, ZOATypeCode_20_0* elementType);
}  // namespace Sequence
}  // namespace ZOA
