#pragma once
// Converters of the framework's result record: error code, message table (sent by name),
// message id, an optional chained result and a sequence of Any values.
#include "Marshal/ConverterDeclaration.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ZOA_DECLARE_CONVERTERS(Result);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
