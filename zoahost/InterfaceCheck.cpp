#include "InterfaceCheck.h"

#include "Frame/BridgeErrors.h"

namespace zoahost {

namespace {

namespace errors = ZOA::Framework::Remoting::ThriftRpc::BridgeErrors;

// The remote call handle's answers that the proxy passes on: the owner answered with an
// empty text (the object has no such face), or the call failed.
constexpr int32_t kOwnerAnsweredNothing = 1;
constexpr int32_t kCallFailed = -1;

}  // namespace

InterfaceAnswer askInterface(const ZOA::Component::ObjectRef& proxy, const std::string& interfaceName) {
  InterfaceAnswer answer;
  {
    // The face comes with one reference, which goes at the end of this block: the proxy
    // made for the answer gives the owner's stub its reference back.
    const ZOA::Component::ObjectRef face = proxy.getInterface(interfaceName, &answer.result);
    if (answer.result == 0 && face) {
      answer.kind = InterfaceAnswer::kImplemented;
      return answer;
    }
  }
  switch (answer.result) {
    case kOwnerAnsweredNothing: answer.kind = InterfaceAnswer::kNotImplemented; break;
    case errors::Interface::kTypePushRefused: answer.kind = InterfaceAnswer::kTypeRefused; break;
    case kCallFailed:
    default: answer.kind = InterfaceAnswer::kFailed; break;
  }
  return answer;
}

}  // namespace zoahost
