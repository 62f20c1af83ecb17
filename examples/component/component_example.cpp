// component_example: both sides of the bridge in one small program, built against the
// installed ZOA package alone.
//
//   zoahost serve --export calc --export hub --ref-file refs.txt      (another terminal)
//   component_example "$(sed -n 1p refs.txt)" "$(sed -n 2p refs.txt)"
//
// 1. Calling out: a proxy of the other process's calculator, called like any local
//    ZOABinary object; a declared exception arrives in the exception record.
// 2. Being called: a component of this program (a Demo.IListener built with
//    LocalObjectBuilder) handed to the other process's hub as an Interface value. The
//    bridge exports it on the way out, and the hub calls it back through this process's
//    own bridge server, on a connection thread.
//
// Exit status: 0 every call did what the example expects, 1 a failure, 2 bad usage.
#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"
#include "zoahost/BridgeIdentity.h"
#include "zoahost/BridgeLibrary.h"
#include "zoahost/ProgramLog.h"

namespace {

// This program's kernel: not zoahost's (1).
constexpr uint32_t kKernelId = 4;

// Method indexes, in the order of the installed calculator.xml.
constexpr int32_t kAdd = 0;
constexpr int32_t kDivide = 1;
constexpr int32_t kSubscribe = 0;
constexpr int32_t kPublish = 1;
constexpr int32_t kClear = 4;

// One call's exception record, emptied when it goes.
struct Exception {
  ZOAExceptionRecord record{};
  Exception() = default;
  ~Exception() { ZOA::Values::clearException(record); }
  Exception(const Exception&) = delete;
  Exception& operator=(const Exception&) = delete;

  std::string className() const { return record.typeCode ? record.typeCode->getName() : "(none)"; }
  // True, with the failure reported, when the call raised.
  bool failed(const char* call) const {
    if (!ZOA::Values::isRaised(record)) return false;
    std::fprintf(stderr, "component_example: %s raised %s \"%s\"\n", call, className().c_str(),
                 ZOA::Values::getString(record.text).c_str());
    return true;
  }
};

// What the listener heard. The hub calls it on a thread of this process's bridge server.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> texts;  // guarded by mutex
};

bool callCalculator(const ZOA::Component::ObjectRef& calc) {
  int32_t a = 2, b = 3, sum = 0;
  void* addArgs[] = {&a, &b};
  Exception addException;
  calc.invoke(kAdd, addArgs, &sum, &addException.record);
  if (addException.failed("add")) return false;
  std::printf("add(2, 3) = %d\n", sum);

  int32_t dividend = 7, divisor = 0, remainder = 0, quotient = 0;
  void* divideArgs[] = {&dividend, &divisor, &remainder};
  Exception divideException;
  calc.invoke(kDivide, divideArgs, &quotient, &divideException.record);
  if (divideException.className() != "Demo.CalcError") {
    std::fprintf(stderr, "component_example: divide(7, 0) did not raise Demo.CalcError\n");
    return false;
  }
  std::printf("divide(7, 0) raised Demo.CalcError \"%s\", operand %d\n",
              ZOA::Values::getString(divideException.record.text).c_str(),
              ZOA::Values::classMember<int32_t>(divideException.record, "operand"));
  return sum == 5;
}

bool talkToHub(const ZOA::Component::ObjectRef& hub, ZOABinaryObject* listener, Heard& heard) {
  ZOABinaryObject* value = listener;
  void* subscribeArgs[] = {&value};
  Exception subscribeException;
  hub.invoke(kSubscribe, subscribeArgs, nullptr, &subscribeException.record);
  if (subscribeException.failed("subscribe")) return false;

  ZOA::Values::OwnedValue text(ZOA::getTC_ZOA_ZOAString_20_0());
  ZOA::Values::setString(text.as<ZOAString>(), "hello from the example");
  void* publishArgs[] = {text.get()};
  int32_t delivered = 0;
  Exception publishException;
  hub.invoke(kPublish, publishArgs, &delivered, &publishException.record);
  if (publishException.failed("publish")) return false;
  std::printf("publish reached %d listener(s)\n", delivered);

  // The hub gives back its reference to the listener: this process's stub for it goes.
  Exception clearException;
  hub.invoke(kClear, nullptr, nullptr, &clearException.record);
  if (clearException.failed("clear")) return false;

  std::lock_guard<std::mutex> lock(heard.mutex);
  return delivered == 1 && heard.texts == std::vector<std::string>{"subscribed", "hello from the example"};
}

bool loadTypes(std::string* error) {
  std::ifstream file(EXAMPLE_TYPES);
  std::stringstream xml;
  xml << file.rdbuf();
  if (!file) {
    *error = std::string("cannot read ") + EXAMPLE_TYPES;
    return false;
  }
  try {
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(xml.str(), true, nullptr);
  } catch (const ZOA::ZOAException_20& e) {
    *error = std::string("cannot load ") + EXAMPLE_TYPES + ": " + e.getText();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: component_example CALCULATOR_REFERENCE HUB_REFERENCE\n");
    return 2;
  }
  // A peer that goes away mid-call must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::string error;
  // The bridge serves the kwe transport too, which needs an identity; a deployment
  // configures its Resource directory instead.
  zoahost::BridgeIdentity identity;
  if (!identity.setUp(zoahost::BridgeIdentity::Policy::kUnlessConfigured, "", &error)) {
    std::fprintf(stderr, "component_example: %s\n", error.c_str());
    return 1;
  }
  if (!loadTypes(&error)) {
    std::fprintf(stderr, "component_example: %s\n", error.c_str());
    return 1;
  }

  bool ok = true;
  zoahost::BridgeLibrary bridge;
  // The bridge's lines and Thrift's notes go to standard error (or where ZOA_LOG and
  // ZOA_LOG_FILE say), so that standard output holds what this program prints.
  const ZOA::CountedRef<zoahost::ProgramLog> log = zoahost::ProgramLog::create(&error);
  if (!log) {
    std::fprintf(stderr, "component_example: %s\n", error.c_str());
    return 1;
  }
  bridge.setLogger(log->asService());
  if (!bridge.start(EXAMPLE_BRIDGE, kKernelId, &error)) {
    std::fprintf(stderr, "component_example: %s\n", error.c_str());
    return 1;
  }
  {
    auto heard = std::make_shared<Heard>();
    ZOA::Component::LocalObjectRef listener =
        ZOA::Component::LocalObjectBuilder("ExampleListener:1.0")
            .implement(ZOA::getCachedTypeCode_20_0("Demo.IListener"))
            .on("notify",
                [heard](ZOA::Component::CallFrame& f) {
                  const std::string text = f.string(0);
                  std::printf("listener heard \"%s\"\n", text.c_str());
                  std::lock_guard<std::mutex> lock(heard->mutex);
                  heard->texts.push_back(text);
                })
            .build();
    ZOA::Component::ObjectRef calc = bridge.proxy("Demo.ICalculator", argv[1], &error);
    ZOA::Component::ObjectRef hub = calc ? bridge.proxy("Demo.IHub", argv[2], &error) : ZOA::Component::ObjectRef();
    if (!calc || !hub) {
      std::fprintf(stderr, "component_example: %s\n", error.c_str());
      ok = false;
    } else {
      ok = callCalculator(calc) && talkToHub(hub, listener.get(), *heard);
    }
  }  // the proxies give their remote references back
  std::printf("objectCount=%d\n", bridge.objectCount());
  ok = ok && bridge.objectCount() == 0;
  bridge.cleanup();
  std::printf("%s\n", ok ? "example done" : "example FAILED");
  return ok ? 0 : 1;
}
