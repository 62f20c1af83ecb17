#include "Marshal/InterfaceConverters.h"

#include "Marshal/ConversionError.h"
#include "Marshal/ConverterTrace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {
const char* const kNotSupported =
    "ThriftRpcBridge: Interface values are not supported in this build";
}

void InterfaceBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  traceNamedHeader("InterfaceBinToRpc", " interface=", context->typeCode, *context);
  raiseConversionError(kNotSupported);
}

void InterfaceRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  traceNamedHeader("InterfaceRpcToBin", " interface=", context->typeCode, *context);
  raiseConversionError(kNotSupported);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
