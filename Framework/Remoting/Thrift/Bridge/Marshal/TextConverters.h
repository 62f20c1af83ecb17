#pragma once
// Converters of the text kinds: String (narrow bytes), WString (UTF-16 code units, one
// 32-bit slot each on the wire) and UString (an ICU UnicodeString held in place).
#include "Marshal/ConverterDeclaration.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ZOA_DECLARE_CONVERTERS(String);
ZOA_DECLARE_CONVERTERS(WString);
ZOA_DECLARE_CONVERTERS(UString);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
