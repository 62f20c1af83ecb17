#pragma once
// The small interface that the echo servants of the remote tests implement: a method
// that hands its number back, the method whose name makes a proxy fail on purpose, and
// one that a zoahost started with "--block hang" never returns from. The child reads it
// from a type file, the test process loads the same text.
#include <cstdint>
#include <string>

#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"
#include "remote/RaisedException.h"
#include "support/ScratchDir.h"

namespace zoatest {

constexpr const char* kEchoInterface = "RemoteTest.IEcho";
constexpr const char* kEchoExport = "echo:RemoteTest.IEcho";
constexpr const char* kEchoTypes = R"(<types>
  <interface name="RemoteTest.IEcho">
    <method name="pass" returns="Int32">
      <param name="number" type="Int32"/>
    </method>
    <method name="Err__Rpc_ZOABinary__" returns="Int32">
      <param name="number" type="Int32"/>
    </method>
    <method name="hang" returns="Int32">
      <param name="number" type="Int32"/>
    </method>
    <method name="copy">
      <param name="text" type="String" dir="inout"/>
      <param name="duplicate" type="String" dir="out"/>
    </method>
  </interface>
</types>)";

enum EchoMethod : int32_t { kPass = 0, kTestHook = 1, kHang = 2, kCopy = 3 };
constexpr const char* kHangMethod = "hang";

// Loads the interface into the test process and writes the child's type file.
inline std::string echoTypesFile(const ScratchDir& scratch) {
  ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(kEchoTypes, true, nullptr);
  return scratch.file("echo.xml", kEchoTypes);
}

// One call of an Int32 method through an echo proxy: the number that came back (or
// `number` + 1000 when nothing came back), and in *raised what the record held.
inline int32_t echoCall(const ZOA::Component::ObjectRef& echo, int32_t method, int32_t number,
                        RaisedException* raised) {
  int32_t in = number;
  int32_t back = number + 1000;
  void* args[] = {&in};
  ZOAExceptionRecord exception{};
  echo.invoke(method, args, &back, &exception);
  *raised = RaisedException::take(exception);
  return back;
}

}  // namespace zoatest
