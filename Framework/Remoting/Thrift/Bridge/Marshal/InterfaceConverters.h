#pragma once
// Converters of object references (kind Interface). In memory an Interface value is the
// address of a ZOABinary object holding one counted reference, or null; in the blob it
// is the object's reference text (a 32-bit length and the text), or a single 0 for null.
// Writing exports the object (an exported stub, or a proxy's own origin under proxy
// optimisation); reading imports the text (a new remote object proxy, or the local
// object when the text leads home). Either way the value read holds exactly one
// reference, which its destruction releases.
#include "Marshal/ConverterDeclaration.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

ZOA_DECLARE_CONVERTERS(Interface);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
