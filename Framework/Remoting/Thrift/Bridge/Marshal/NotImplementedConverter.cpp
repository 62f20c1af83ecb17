/*
 * Both directions end in one shared function that raises with the type's name before the value or
 * the blob is touched.
 */
#include "Marshal/NotImplementedConverter.h"

#include "Frame/Trace.h"
#include "Marshal/ConversionError.h"
#include "Marshal/ConverterTrace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {
[[noreturn]] void unsupported(const ConversionContext& context) {
  // Built even when tracing is off, because the error text needs it too.
  const std::string name = typeNameOf(context.typeCode);
  ZOA_TRACE(kTraceTc, "==NotImplemented: type=" << name);
  raiseConversionError("ThriftRpcBridge: Unsupported data type " + name);
}
}  // namespace

void NotImplementedBinToRpc(ThriftRpcBridgeData*, ConversionContext* context) {
  unsupported(*context);
}

void NotImplementedRpcToBin(ThriftRpcBridgeData*, ConversionContext* context) {
  unsupported(*context);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
