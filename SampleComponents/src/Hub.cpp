/*
 * Builds the hub object, whose methods share one HubState through a shared_ptr captured by their
 * lambdas. Listeners are called and dropped references released outside the mutex: the methods
 * copy or move references out under the lock and work on them afterwards. Calls to a listener go
 * through notifyListener, which turns an exception into false.
 */
#include "samples/Hub.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "samples/Calculator.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"

namespace zoasamples {

namespace {

using ZOA::Component::CallFrame;
using ZOA::Component::ObjectRef;

struct HubState {
  std::mutex mutex;
  std::vector<ObjectRef> listeners;  // guarded by mutex
  ObjectRef calculator;              // guarded by mutex

  // The copies hold references of their own, so a listener that clear drops in the meantime stays
  // alive until publish is through with it.
  std::vector<ObjectRef> listenersNow() {
    std::lock_guard<std::mutex> lock(mutex);
    return listeners;
  }
};

ZOA::TypeCodeRef requiredType(const char* name) {
  ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0(name, false);
  if (!type) ZOA::Values::misuse(std::string("hub: type ") + name + " is not loaded");
  return type;
}

}  // namespace

// Calls method 0 by index, so notify has to remain the first method of the listener interface.
bool notifyListener(ZOABinaryObject* listener, const std::string& text) {
  ZOAString value{0, 0, nullptr};
  ZOA::Values::setString(value, text);
  void* args[] = {&value};
  ZOAExceptionRecord exception{};
  listener->invoke(listener, 0, args, nullptr, &exception);
  // Read before clearException, which wipes the record.
  const bool raised = ZOA::Values::isRaised(exception);
  ZOA::Values::clearException(exception);
  ZOA_DestroyBinary(ZOA::getTC_ZOA_ZOAString_20_0(), &value);
  return !raised;
}

ZOA::Component::LocalObjectRef makeHub() {
  loadCalculatorTypes();
  auto state = std::make_shared<HubState>();
  return ZOA::Component::LocalObjectBuilder(kHubImplementation)
      .implement(requiredType(kHubInterface))
      .on("subscribe",
          [state](CallFrame& f) {
            // The hub keeps the listener beyond this call and therefore takes its own reference.
            // There is no check for duplicates: an object subscribed twice is called twice by each
            // publish.
            ObjectRef listener = ObjectRef::retain(f.in<ZOABinaryObject*>(0));
            if (!listener) return;
            // The result is ignored, so a listener that raises here is kept all the same.
            notifyListener(listener.get(), "subscribed");  // a call back during the call
            std::lock_guard<std::mutex> lock(state->mutex);
            state->listeners.push_back(std::move(listener));
          })
      .on("publish",
          [state](CallFrame& f) {
            const std::string text = f.string(0);
            int32_t delivered = 0;
            // Called outside the lock: a listener may call the hub again.
            for (const ObjectRef& listener : state->listenersNow()) {
              // A listener that raises is not counted but stays subscribed: three listeners, one
              // of them raising, give 2.
              if (notifyListener(listener.get(), text)) ++delivered;
            }
            f.ret<int32_t>() = delivered;
          })
      .on("keep",
          [state](CallFrame& f) {
            ObjectRef calculator = ObjectRef::retain(f.in<ZOABinaryObject*>(0));
            // Declared outside the locked block so that the old calculator is released after the
            // unlock. A null argument empties the slot.
            ObjectRef previous;
            {
              std::lock_guard<std::mutex> lock(state->mutex);
              previous = std::move(state->calculator);
              state->calculator = std::move(calculator);
            }
          })
      .on("kept",
          [state](CallFrame& f) {
            // Held until the reference is added; otherwise clear or keep could release the last
            // one between the get and the addReference.
            std::lock_guard<std::mutex> lock(state->mutex);
            ZOABinaryObject* calculator = state->calculator.get();
            // The returned value holds a reference of its own.
            if (calculator != nullptr) calculator->addReference(calculator);
            f.ret<ZOABinaryObject*>() = calculator;
          })
      .on("clear",
          [state](CallFrame&) {
            // A publish already under way works on its own copy, so listeners may still be called
            // after clear has returned.
            std::vector<ObjectRef> listeners;
            ObjectRef calculator;
            {
              std::lock_guard<std::mutex> lock(state->mutex);
              listeners.swap(state->listeners);
              calculator = std::move(state->calculator);
            }
            // Released here, outside the lock: a release may call another process.
          })
      .build();  // getImplName is answered with the implementation name
}

}  // namespace zoasamples
