#pragma once
// The interface of the object-reference tests: each method of an echo servant hands back
// what it took (an interface, or an array, a sequence, a structure or an Any holding
// interfaces), and ping answers a number, so that a test can tell which object a
// returned reference reaches. The child reads it from a type file, the test process
// loads the same text.
#include <cstdint>
#include <string>

#include "ZOA/Component/LocalObject.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "remote/RaisedException.h"
#include "support/ScratchDir.h"

namespace zoatest {

constexpr const char* kReferenceEchoInterface = "RemoteTest.IReferenceEcho";
constexpr const char* kReferenceEchoExport = "echo:RemoteTest.IReferenceEcho";
constexpr const char* kReferenceEchoTypes = R"(<types>
  <interface name="RemoteTest.IReferenceEcho">
    <method name="back" returns="RemoteTest.IReferenceEcho">
      <param name="object" type="RemoteTest.IReferenceEcho"/>
    </method>
    <method name="ping" returns="Int32">
      <param name="number" type="Int32"/>
    </method>
    <method name="pair" returns="RemoteTest.ReferencePair">
      <param name="objects" type="RemoteTest.ReferencePair"/>
    </method>
    <method name="list" returns="RemoteTest.References">
      <param name="objects" type="RemoteTest.References"/>
    </method>
    <method name="holder" returns="RemoteTest.ReferenceHolder">
      <param name="held" type="RemoteTest.ReferenceHolder"/>
    </method>
    <method name="any" returns="Any">
      <param name="value" type="Any"/>
    </method>
    <method name="turn">
      <param name="object" type="RemoteTest.IReferenceEcho" dir="inout"/>
    </method>
    <method name="hand">
      <param name="object" type="RemoteTest.IReferenceEcho"/>
      <param name="copy" type="RemoteTest.IReferenceEcho" dir="out"/>
    </method>
  </interface>
  <array name="RemoteTest.ReferencePair" of="RemoteTest.IReferenceEcho" length="2"/>
  <sequence name="RemoteTest.References" of="RemoteTest.IReferenceEcho"/>
  <struct name="RemoteTest.ReferenceHolder">
    <member name="label" type="String"/>
    <member name="object" type="RemoteTest.IReferenceEcho"/>
  </struct>
</types>)";

enum ReferenceEchoMethod : int32_t {
  kBack = 0,
  kPing = 1,
  kPair = 2,
  kList = 3,
  kHolder = 4,
  kAny = 5,
  kTurn = 6,
  kHand = 7,
};

// Loads the types into the test process and writes the child's type file.
inline std::string referenceEchoTypesFile(const ScratchDir& scratch) {
  ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(kReferenceEchoTypes, true, nullptr);
  return scratch.file("reference-echo.xml", kReferenceEchoTypes);
}

// The type cache holds its type codes until the process ends.
inline ZOA::ZOATypeCode_20_0* cachedType(const char* name) {
  return ZOA::getCachedTypeCode_20_0(name, false).get();
}

// A local object of the test process whose ping answers the number plus its own mark;
// the other methods are not bound. Thread-safe: it keeps no state.
class MarkedObject {
 public:
  explicit MarkedObject(int32_t mark)
      : m_object(ZOA::Component::LocalObjectBuilder("MarkedObject:1.0")
                     .implement(ZOA::getCachedTypeCode_20_0(kReferenceEchoInterface, false))
                     .on("ping", [mark](ZOA::Component::CallFrame& f) { f.ret<int32_t>() = f.in<int32_t>(0) + mark; })
                     .build()) {}
  ZOABinaryObject* object() const { return m_object.get(); }
  // A reference of the caller's own, for a value to hold.
  ZOABinaryObject* hold() const {
    m_object.get()->addReference(m_object.get());
    return m_object.get();
  }
  // The references on the object: 1 is this handle's alone.
  int32_t references() const { return ZOA::Component::LocalObject::fromObject(m_object.get())->referenceCount(); }

 private:
  ZOA::Component::LocalObjectRef m_object;
};

// What ping through `object` answers for 1 (its mark + 1), or -1 when the call raised;
// `method` is ping's index in the object's interface.
inline int32_t pingOf(ZOABinaryObject* object, int32_t method = kPing) {
  int32_t in = 1;
  int32_t back = -1;
  void* args[] = {&in};
  ZOAExceptionRecord exception{};
  object->invoke(object, method, args, &back, &exception);
  return RaisedException::take(exception).raised ? -1 : back;
}

}  // namespace zoatest
