/*
 * Turns a failure into the ThrException a peer receives, either counted and traced first or thrown
 * without either.
 */
#include "Server/ServerErrors.h"

#include "BridgeServer_types.h"
#include "Frame/BridgeErrors.h"
#include "Frame/BridgeFigures.h"
#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace ServerErrors {

void throwToPeer(int32_t code, const std::string& text) {
  // Count and trace take the caller's code, before the offset is added.
  BridgeFigures::countSentToPeer(code);
  ZOA_TRACE_ALWAYS("*** throwException: throwing ThrException[" << code << ", " << text << "***");
  throwToPeerUnlogged(code, text);
}

void throwToPeerUnlogged(int32_t code, const std::string& text) {
  ThrException e;
  // Code 0 arrives as kBridgeError itself; adding in 64 bits avoids undefined signed overflow
  // before the narrowing.
  e.errorCode = static_cast<int32_t>(static_cast<int64_t>(code) + BridgeErrors::kBridgeError);
  e.errorText = text;
  throw e;
}

}  // namespace ServerErrors
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
