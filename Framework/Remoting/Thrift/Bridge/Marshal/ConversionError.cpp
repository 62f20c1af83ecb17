#include "Marshal/ConversionError.h"

#include "Frame/BridgeErrors.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

void raiseConversionError(const std::string& text) {
  ZOASystemException_20 error(BridgeErrors::kBridgeError, text, false);
  error.raise("ZOAException");
}

void raiseOutOfMemory(uint64_t bytes) {
  raiseConversionError("ThriftRpcBridge: out of memory allocating " + std::to_string(bytes) +
                       " bytes");
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
