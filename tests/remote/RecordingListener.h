#pragma once
// A local Demo.IListener of the test process that records every text it hears, in order,
// for tests in which another process calls it back. Thread-safe: the texts have a mutex
// (the calls come on the bridge server's connection threads). What it heard is shared
// with the object, which a stub may keep after the test let its handle go (a holder that
// died never gives its reference back).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZOA/Component/LocalObject.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"

namespace zoatest {

class RecordingListener {
 public:
  // What the listener does after it recorded a text, on the thread that called it.
  using Reaction = std::function<void(const std::string& text)>;

  // The demo's types (Demo.IListener) are loaded by RemoteBridge.
  explicit RecordingListener(Reaction reaction = Reaction())
      : m_heard(std::make_shared<Heard>()),
        m_object(ZOA::Component::LocalObjectBuilder("RecordingListener:1.0")
                     .implement(ZOA::getCachedTypeCode_20_0("Demo.IListener", false))
                     .on("notify",
                         [heard = m_heard, reaction = std::move(reaction)](ZOA::Component::CallFrame& f) {
                           const std::string text = f.string(0);
                           {
                             std::lock_guard<std::mutex> lock(heard->mutex);
                             heard->texts.push_back(text);
                           }
                           if (reaction) reaction(text);
                         })
                     .build()) {}
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  // The listener's face; the reference is this handle's.
  ZOABinaryObject* object() const { return m_object.get(); }
  // The references on the object: 1 is this handle's alone.
  int32_t references() const { return ZOA::Component::LocalObject::fromObject(m_object.get())->referenceCount(); }
  std::vector<std::string> heard() const {
    std::lock_guard<std::mutex> lock(m_heard->mutex);
    return m_heard->texts;
  }

 private:
  struct Heard {
    std::mutex mutex;
    std::vector<std::string> texts;  // guarded by mutex
  };

  const std::shared_ptr<Heard> m_heard;
  ZOA::Component::LocalObjectRef m_object;
};

}  // namespace zoatest
