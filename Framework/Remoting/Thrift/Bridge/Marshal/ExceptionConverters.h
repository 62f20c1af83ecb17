#pragma once
// Converters of exception values: the class (as a type code), the text, an optional nested
// exception, and the class data, the members of every class below the root down to the
// exception's own class.
#include "Marshal/ConverterDeclaration.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ZOA_DECLARE_CONVERTERS(Exception);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
