#pragma once
// The codes that the entry points write into the host's descriptor (errorCode, beside
// errorText); 0 is success.
#include <cstdint>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace FrameErrors {

// Initialisation failed: no configuration, or the servers did not start.
constexpr int32_t kInitializeFailed = 1;

// The factories' codes.
// The interface's type code is unknown, or the factory found it null.
constexpr int32_t kTypeCodeMissing = 1001;
// getLangProxy could not export the local object.
constexpr int32_t kLangProxyFailed = 1002;
// getZOABinProxy could not make the proxy of the remote object.
constexpr int32_t kBinProxyFailed = 1003;
// The host asked for a proxy version other than 1.
constexpr int32_t kUnsupportedVersion = 1004;
// A factory result with no meaning of its own; the text carries the result plus
// kUnknownResultOffset.
constexpr int32_t kUnknownResult = 1005;
constexpr int64_t kUnknownResultOffset = 100;

}  // namespace FrameErrors
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
