#pragma once
// zoahost call's question before its first invoke: does the object implement the
// interface the call names? The wire's invoke carries only a method index, so a call
// through the wrong interface runs the object's method of that index with arguments laid
// out for another (a listener's notify ran a calculator's add). The question goes through
// the proxy's get-interface operation, the framework's cast, which asks the object's
// owner (checkTypeCode, pushTypeCode when the owner does not know the type, getInterface);
// the answer carries one reference, on a stub the owner made for it, which is claimed and
// given back at once, so that no stub stays behind. Main thread; the proxy may be shared.
#include <cstdint>
#include <string>

#include "ZOA/Component/ObjectRef.h"

namespace zoahost {

struct InterfaceAnswer {
  enum Kind {
    kImplemented,
    kNotImplemented,  // the owner answered with no object
    kTypeRefused,     // the owner refused the interface's pushed definition
    kFailed,          // the request did not get through (the bridge's lines say why)
  };
  Kind kind = kFailed;
  int32_t result = 0;  // the get-interface operation's own result
};

InterfaceAnswer askInterface(const ZOA::Component::ObjectRef& proxy, const std::string& interfaceName);

}  // namespace zoahost
