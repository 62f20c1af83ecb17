#pragma once
// Calls of the sample hub (Demo.IHub, SampleComponents/types/calculator.xml) through any
// ZOABinary object, for the tests in which objects cross processes. Each call empties its
// exception record into *raised.
#include <cstdint>
#include <string>

#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"
#include "remote/RaisedException.h"

namespace zoatest {

enum HubMethod : int32_t { kSubscribe = 0, kPublish = 1, kKeep = 2, kKept = 3, kClear = 4 };

// subscribe(listener) or keep(calculator): the caller keeps its own reference; the
// value passed is only borrowed for the call.
inline RaisedException passObject(const ZOA::Component::ObjectRef& hub, int32_t method, ZOABinaryObject* object) {
  ZOABinaryObject* value = object;
  void* args[] = {&value};
  ZOAExceptionRecord exception{};
  hub.invoke(method, args, nullptr, &exception);
  return RaisedException::take(exception);
}

// publish(text): how many listeners took it, or -1 when the call raised.
inline int32_t publish(const ZOA::Component::ObjectRef& hub, const std::string& text, RaisedException* raised) {
  ZOAString value{};
  ZOA::Values::setString(value, text);
  int32_t delivered = -1;
  void* args[] = {&value};
  ZOAExceptionRecord exception{};
  hub.invoke(kPublish, args, &delivered, &exception);
  ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &value);
  *raised = RaisedException::take(exception);
  return delivered;
}

// kept(): the calculator the hub holds, with the returned value's reference.
inline ZOA::Component::ObjectRef kept(const ZOA::Component::ObjectRef& hub, RaisedException* raised) {
  ZOABinaryObject* back = nullptr;
  ZOAExceptionRecord exception{};
  hub.invoke(kKept, nullptr, &back, &exception);
  *raised = RaisedException::take(exception);
  return ZOA::Component::ObjectRef::adopt(back);
}

inline RaisedException clear(const ZOA::Component::ObjectRef& hub) {
  ZOAExceptionRecord exception{};
  hub.invoke(kClear, nullptr, nullptr, &exception);
  return RaisedException::take(exception);
}

// add(a, b) of Demo.ICalculator: the sum, or -1 when the call raised.
inline int32_t add(const ZOA::Component::ObjectRef& calculator, int32_t a, int32_t b) {
  int32_t sum = -1;
  void* args[] = {&a, &b};
  ZOAExceptionRecord exception{};
  calculator.invoke(0, args, &sum, &exception);
  return RaisedException::take(exception).raised ? -1 : sum;
}

}  // namespace zoatest
