#pragma once
// Converters of the kinds that contain other values: Any, Structure, Sequence, Vector and
// Array. Contained values go through the conversion tables by their own kind, so any kind
// nests in any other; fixed-size elements of sequences and arrays move as one block.
#include "Marshal/ConverterDeclaration.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ZOA_DECLARE_CONVERTERS(Any);
ZOA_DECLARE_CONVERTERS(Structure);
ZOA_DECLARE_CONVERTERS(Sequence);
ZOA_DECLARE_CONVERTERS(Vector);
ZOA_DECLARE_CONVERTERS(Array);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
