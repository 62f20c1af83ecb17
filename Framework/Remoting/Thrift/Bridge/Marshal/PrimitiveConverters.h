#pragma once
// Converters of the fixed-size kinds: integers, reals, characters, Bool and Enum. Each
// moves one value between its memory form and a fixed-width little-endian slot.
#include "Marshal/ConverterDeclaration.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ZOA_DECLARE_CONVERTERS(Int8);
ZOA_DECLARE_CONVERTERS(UInt8);
ZOA_DECLARE_CONVERTERS(Int16);
ZOA_DECLARE_CONVERTERS(UInt16);
ZOA_DECLARE_CONVERTERS(Int32);
ZOA_DECLARE_CONVERTERS(UInt32);
ZOA_DECLARE_CONVERTERS(Int64);
ZOA_DECLARE_CONVERTERS(UInt64);
ZOA_DECLARE_CONVERTERS(Real32);
ZOA_DECLARE_CONVERTERS(Real64);
ZOA_DECLARE_CONVERTERS(Char);
ZOA_DECLARE_CONVERTERS(WChar);
ZOA_DECLARE_CONVERTERS(Bool);
ZOA_DECLARE_CONVERTERS(UChar);
// The reader raises for an ordinal not below the enumeration's member count.
ZOA_DECLARE_CONVERTERS(Enum);

// Raises the out-of-range failure of an Enum reader.
[[noreturn]] void raiseEnumOutOfRange();

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
