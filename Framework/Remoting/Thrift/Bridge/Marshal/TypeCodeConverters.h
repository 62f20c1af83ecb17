#pragma once
// Converters of the TypeCode kind: a type travels as its name and its self-contained XML
// definition, so that a receiver that does not know the type can learn it first.
#include <string>

#include "Marshal/ConverterDeclaration.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ZOA_DECLARE_CONVERTERS(TypeCode);

// TypeCodeRpcToBin that also hands back the name that came with the value: empty for a
// null type code, so a caller can tell a name that did not resolve from no type at all.
// Raises when the cache refused the received definition as conflicting with a type it
// holds under that name (or with one the definition uses): the values that follow were
// laid out for the sender's type, so no caller may read them with the cached one.
std::string readTypeCode(ConversionContext& context);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
