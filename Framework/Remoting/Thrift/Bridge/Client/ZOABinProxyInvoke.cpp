// ZOABinProxy's invoke operation: one method call on the remote object. The in and
// inout arguments go out in one blob, through the same blob writer the server's replies
// use; the reply's outputs, return value or raised exception are read through the same
// blob reader the server's inputs use. It never raises to its caller: every failure
// ends in the caller's exception record.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>

#include "Client/ZOABinProxy.h"
#include "Frame/BridgeErrors.h"
#include "Frame/BridgeFigures.h"
#include "Frame/TextReaderScope.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Frame/Trace.h"
#include "Marshal/BlobReader.h"
#include "Marshal/BlobStorage.h"
#include "Marshal/BlobWriter.h"
#include "Marshal/ConversionError.h"
#include "Marshal/MethodSignature.h"
#include "Marshal/OutgoingBlob.h"
#include "ZOA/Framework/Bridges/BridgeInfo.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

const char* const kInvalidMethodText =
    "ThriftRpc Bridge: Invalid method index specified in ZOABinary invoke call";
const char* const kTestHookText =
    "ThriftRpc Bridge: Internal bridge error triggered for testing in Thrift::ZOABinary proxy";
const char* const kRemoteUnknownText =
    "ThriftBridge: Caught unknown exception when processing invoke, server might have died";
const char* const kLocalUnknownText = "ThriftRpc Bridge: Unknown exception caught processing invoke";

// A failure of the remote call itself (steps from sending to reading the exception
// reply): it ends the call at once, without the closing line.
struct RemoteFailure {
  int32_t code;
  std::string text;
  std::string traceTail;
};

void report(ZOAExceptionRecord* exception, int32_t code, const std::string& text) {
  if (exception == nullptr) return;  // the caller gave nowhere to report to
  try {
    Values::setSystemException(*exception, code, text);
  } catch (...) {
    // Out of memory while filling the record: the record is left as it was.
  }
}

}  // namespace

void ZOABinProxy::invokeRemote(int32_t methodIndex, void** args, void* returnSpace,
                         ZOAExceptionRecord* exception) {
  // The entry line also heads every failure line (class "sn").
  std::string entry;
  if (traceOn(kTraceSp | kTraceSn)) {
    const ZOATypeCode_20_0& intf = *m_typeCode;
    const bool valid = methodIndex >= 0 && static_cast<uint32_t>(methodIndex) < m_methods.count();
    static const std::string kNoMethod;
    const std::string& method = valid ? intf.getMethodName(static_cast<uint32_t>(methodIndex)) : kNoMethod;
    std::ostringstream line;
    line << "ZOABinProxy::invokeMethod(" << static_cast<const void*>(this) << "," << m_porText
         << "), name=" << intf.getName() << ", methodIdx=" << methodIndex << ", methodName=" << method
         << ", GOC=" << goc();
    entry = line.str();
  }
  ZOA_TRACE(kTraceSp, entry);

  try {
    invokeChecked(methodIndex, args, returnSpace, exception, entry);
    return;
  } catch (const RemoteFailure& failure) {
    ZOA_TRACE(kTraceSn, entry << failure.traceTail);
    report(exception, failure.code, failure.text);
    return;
  } catch (const ZOASystemException_20& e) {
    ZOA_TRACE(kTraceSn, entry << ", ZOASystemException[" << e.getCode() << ", " << e.getText() << "]");
    report(exception, e.getCode(), e.getText());
  } catch (...) {
    ZOA_TRACE(kTraceSn, entry << ", caught unknown internal exception");
    report(exception, BridgeErrors::kBridgeError, kLocalUnknownText);
  }
  ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << static_cast<const void*>(this) << ") - Leave invoke");
}

void ZOABinProxy::invokeChecked(int32_t methodIndex, void** args, void* returnSpace,
                                ZOAExceptionRecord* exception, const std::string& entry) {
  Bridges::BridgeInfo::getBridgeInfo().incrCallCount(m_bridge->statIndex);
  const MethodSignature& signature = validateCall(methodIndex, args, returnSpace, entry);
  // The caller's values stay as they are until the call returns: the blob may carry
  // blocks of them from where they lie.
  OutgoingBlob inVals;
  BlobWriter input(m_bridge.get(), inVals);
  writeInputs(signature, args, input);
  BlobStorage outVals;
  if (!callRemote(signature, inVals.pieces(), outVals, exception)) return;
  readOutputs(signature, outVals.view(), args, returnSpace);
}

const MethodSignature& ZOABinProxy::validateCall(int32_t methodIndex, void** args, void* returnSpace,
                                                 const std::string& entry) const {
  if (methodIndex < 0 || static_cast<uint32_t>(methodIndex) >= m_methods.count()) {
    raiseSystemException(BridgeErrors::kBridgeError, kInvalidMethodText);
  }
  const ProxyMethod& method = m_methods.at(static_cast<uint32_t>(methodIndex));
  const MethodSignature& signature = method.signature;
  if (method.testHook) {
    ZOA_TRACE(kTraceSn, entry << ", trigger special internal error for testing");
    raiseSystemException(BridgeErrors::kBridgeError, kTestHookText);
  }
  // A frame the caller left incomplete is refused before anything is sent: the
  // converters would otherwise write through a null address.
  if (signature.parameterCount() > 0 && args == nullptr) {
    raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpc Bridge: no argument array given for " + signature.name());
  }
  if (signature.hasReturn() && returnSpace == nullptr) {
    raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpc Bridge: no return space given for " + signature.name());
  }
  signature.walk(MethodSignature::Pass::inputs, [&](const MethodSignature::Parameter& parameter) {
    if (parameter.converted && args[parameter.index] == nullptr) {
      raiseSystemException(BridgeErrors::kBridgeError, "ThriftRpc Bridge: no value given for parameter " +
                                                 signature.parameterName(parameter.index) + " of " + signature.name());
    }
  });
  return signature;
}

void ZOABinProxy::writeInputs(const MethodSignature& signature, void** args, BlobWriter& input) const {
  const void* self = this;
  ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Convert ZOABinary inputs to Thrift");
  // The texts among the inputs are on their way to the object's owner (with
  // TbReclaimDeadPeers; otherwise, and for an owner the reference does not name, to no
  // run in particular), not to the caller of a call this thread may be serving.
  const TextReaderScope reader(m_handle->owner());
  signature.walk(MethodSignature::Pass::inputs, [&](const MethodSignature::Parameter& parameter) {
    const uint32_t k = parameter.index + 1;
    ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Parameter " << k << ") "
                                                     << typeName(parameter.type) << " "
                                                     << signature.parameterName(parameter.index));
    if (!parameter.converted) return;
    const uint32_t before = input.size();
    input.write(parameter.type, args[parameter.index]);
    ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Input ZOABinary value for parameter "
                                                     << k << " contained " << input.size() - before
                                                     << " octets");
  });
}

bool ZOABinProxy::callRemote(const MethodSignature& signature, const BlobPieces& inVals,
                             BlobStorage& outVals, ZOAExceptionRecord* exception) const {
  const auto methodIndex = static_cast<int32_t>(signature.method());
  std::string head;
  if (traceOn(kTraceSn)) {
    std::ostringstream line;
    line << "ZOABinProxy::invokeMethod([" << m_porText << "]" << m_typeCode->getName() << "->"
         << signature.name() << "(" << methodIndex << ")";
    head = line.str();
  }
  try {
    ZOA_TRACE(kTraceSn, head << " - invoking remote method");
    const int32_t error = m_handle->invoke(methodIndex, inVals, outVals);
    ZOA_TRACE(kTraceSn, head << " - invoked  remote method");
    if (traceOn(kTraceHd)) {
      hexDump("ZOABinProxy::invokeMethod", outVals.data(), static_cast<int32_t>(outVals.size()));
    }
    if (error == 0) return true;
    BridgeFigures::countRaisedOut();
    ZOA_TRACE(kTraceSn, "Rpc::ZOABinProxy(" << static_cast<const void*>(this) << ") - Caught ZOAException");
    // The remote method raised: its exception is the call's whole answer, and the out
    // arguments and the return value are not touched.
    if (exception != nullptr) {
      BlobReader reply(m_bridge.get(), outVals.data(), outVals.size());
      reply.read(getTC_ZOA_ZOAException_20_0(), exception);
    }
    return false;
  } catch (const ThrException& e) {
    throw RemoteFailure{BridgeErrors::kBridgeError, e.errorText,
                        ", error[" + boundedPeerText(e.errorText) + "] server might have died"};
  } catch (...) {
    throw RemoteFailure{BridgeErrors::kBridgeError, kRemoteUnknownText,
                        ", error[unknown exception] server might have died"};
  }
}

void ZOABinProxy::readOutputs(const MethodSignature& signature, std::string_view outVals,
                              void** args, void* returnSpace) const {
  const void* self = this;
  ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - after invoke remote method call, err=" << 0);
  ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Convert Thrift outputs to ZOABinary");
  BlobReader output(m_bridge.get(), outVals.data(), outVals.size());
  signature.walk(MethodSignature::Pass::outputs, [&](const MethodSignature::Parameter& parameter) {
    const uint32_t k = parameter.index + 1;
    ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Parameter " << k << ") "
                                                     << typeName(parameter.type) << " "
                                                     << signature.parameterName(parameter.index));
    if (!parameter.converted) return;
    void*& value = args[parameter.index];
    if (parameter.direction == dir_inout) {
      ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Destroy input ZOABinary value for parameter "
                                                       << k);
      // The old value goes before the new one is read into the same memory.
      ZOA_DestroyBinary(parameter.type, value);
    }
    if (value == nullptr) {
      // The caller owns the block from now on, also when the call fails below: it comes
      // from the general heap, so the caller frees it with free() once it has destroyed
      // the value inside (ZOA_DestroyBinary).
      const uint32_t size = valueSize(parameter.type);
      void* block = std::calloc(size_t{size} + 1, 1);
      if (block == nullptr) raiseOutOfMemory(uint64_t{size} + 1);
      value = block;
    }
    const uint32_t before = output.position();
    output.read(parameter.type, value);
    ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Output ZOABinary value for parameter "
                                                     << k << " contained " << output.position() - before
                                                     << " octets");
  });

  ZOATypeCode_20_0* returnType = signature.returnType();
  ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Process output return value "
                                                   << typeName(returnType));
  if (signature.hasReturn()) {
    const uint32_t before = output.position();
    output.read(returnType, returnSpace);
    ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Return ZOABinary value contained "
                                                     << output.position() - before << " octets");
  }
  ZOA_TRACE(kTraceSp, "ZOABinProxy::invokeMethod(" << self << ") - Leave invoke");
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
