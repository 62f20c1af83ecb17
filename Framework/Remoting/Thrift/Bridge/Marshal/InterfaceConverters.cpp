#include "Marshal/InterfaceConverters.h"

#include <string>

#include "Frame/SubsystemLinks.h"
#include "Frame/Trace.h"
#include "Marshal/ConversionError.h"
#include "Marshal/ConverterTrace.h"
#include "Marshal/OctetBuffer.h"
#include "Marshal/ReadCursor.h"
#include "Marshal/WireFormat.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// The bridge argument wins when given; otherwise the record kept in the context serves.
ThriftRpcBridgeData* bridgeOf(ThriftRpcBridgeData* bridge, const ConversionContext& context) {
  return bridge != nullptr ? bridge : context.bridgeRecord;
}

}  // namespace

void InterfaceBinToRpc(ThriftRpcBridgeData* bridge, ConversionContext* context) {
  traceNamedHeader("InterfaceBinToRpc", " interface=", context->typeCode, *context);
  ZOABinaryObject* object = *static_cast<ZOABinaryObject* const*>(context->bindata);
  if (object == nullptr) {
    ZOA_TRACE(kTraceTc, "==Value: NULL");
    writeU32(*context, 0);
    advance(*context, sizeof(ZOABinaryObject*));
    return;
  }
  ZOAReferenceHolder* holder = nullptr;
  exportLocalObject(bridgeOf(bridge, *context), TypeCodeRef::retain(context->typeCode), object,
                    &holder);
  if (holder == nullptr) raiseConversionError("ThriftRpcBridge: Unable to construct a Thrift RpcProxy object");
  const auto n = static_cast<uint32_t>(holder->length > 0 ? holder->length : 0);
  try {
    writeText(*context, holder->text, n);
  } catch (...) {
    Bridges::freeReferenceHolder(holder);
    throw;
  }
  ZOA_TRACE(kTraceTc, "==Value: " << std::string(holder->text, n));
  Bridges::freeReferenceHolder(holder);
  advance(*context, sizeof(ZOABinaryObject*));
}

void InterfaceRpcToBin(ThriftRpcBridgeData* bridge, ConversionContext* context) {
  traceNamedHeader("InterfaceRpcToBin", " interface=", context->typeCode, *context);
  auto& slot = *static_cast<ZOABinaryObject**>(context->bindata);
  // The slot is empty before anything can fail, so a failed read leaves no reference
  // behind that nobody owns.
  if (ZOABinaryObject* previous = slot) {
    slot = nullptr;
    previous->releaseReference(previous);
  }
  ReadCursor in(*context);
  const int32_t n = in.takeI32();
  if (n < 1) {
    ZOA_TRACE(kTraceTc, "==Value: NULL");
    advance(*context, sizeof(ZOABinaryObject*));
    return;
  }
  const auto length = static_cast<uint32_t>(n);
  const auto* bytes = reinterpret_cast<const char*>(in.take(length));
  ZOA_TRACE(kTraceTc, "==Value: " << boundedPeerText(bytes, length));
  // Read where it lies in the blob: a text over the bound is refused by its length,
  // as the factory refuses every text that is not a reference text, before anything is
  // copied for it.
  ZOABinaryObject* object = nullptr;
  const int32_t result = importRemoteObject(bridgeOf(bridge, *context),
                                            TypeCodeRef::retain(context->typeCode), bytes, length, &object);
  if (object == nullptr) raiseConversionError("ThriftRpcBridge: Unable to construct a Thrift::ZOABinary object");
  // A new proxy comes without a reference; the local object with the caller's.
  if (result >= 0) object->addReference(object);
  slot = object;
  advance(*context, sizeof(ZOABinaryObject*));
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
