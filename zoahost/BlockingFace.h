#pragma once
// zoahost serve --block METHOD: an exported object whose methods of one name never
// return, so that a peer can watch a host die in the middle of a call. Such a call
// writes "blocked in <name>" on standard error and waits until the process is killed;
// every other call, and the reference counting, go to the object inside. A face lives
// until the process ends (blockingFace keeps it), since a blocked call is still inside
// it then. Thread-safe: the face has no state of its own besides what it was given.
#include <string>

#include "ZOA/Component/ObjectRef.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace zoahost {

// The face of `inner`, offered as `type`, that blocks in `method`; it lives until the
// process ends, and the reference returned is the caller's.
ZOA::Component::LocalObjectRef blockingFace(ZOA::Component::LocalObjectRef inner, ZOA::TypeCodeRef type,
                                            std::string method);

}  // namespace zoahost
