#pragma once
// RAII handle for a counted reference to any ZOABinary object (a local object's face,
// a bridge's proxy, ...): a copy adds a reference through the object's own operation,
// destruction releases it. Thread-safe as far as the object counts atomically.
#include <cstdint>
#include <string>
#include <utility>

#include "ZOA/ZOABinaryTypes.h"

namespace ZOA {
namespace Component {

class ObjectRef {
 public:
  ObjectRef() = default;
  ObjectRef(std::nullptr_t) {}
  // Takes a new reference (the caller keeps its own).
  static ObjectRef retain(ZOABinaryObject* object) {
    ObjectRef r;
    r.m_object = object;
    if (object) object->addReference(object);
    return r;
  }
  // Takes over a reference the caller owns.
  static ObjectRef adopt(ZOABinaryObject* object) {
    ObjectRef r;
    r.m_object = object;
    return r;
  }
  ObjectRef(const ObjectRef& other) : m_object(other.m_object) {
    if (m_object) m_object->addReference(m_object);
  }
  ObjectRef(ObjectRef&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
  ObjectRef& operator=(ObjectRef other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~ObjectRef() { reset(); }

  void reset() {
    ZOABinaryObject* object = m_object;
    m_object = nullptr;
    if (object) object->releaseReference(object);
  }
  // Hands the reference to the caller (to store it in an Interface value).
  ZOABinaryObject* detach() {
    ZOABinaryObject* object = m_object;
    m_object = nullptr;
    return object;
  }
  ZOABinaryObject* get() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }

  // The object's get-interface operation: the answered face, or empty when the object
  // answers non-zero (its answer goes to *status when given).
  ObjectRef getInterface(const std::string& interfaceName, int32_t* status = nullptr) const;
  // The object's invoke operation.
  void invoke(int32_t methodIndex, void** args, void* returnSpace, ZOAExceptionRecord* exception) const {
    m_object->invoke(m_object, methodIndex, args, returnSpace, exception);
  }

 private:
  ZOABinaryObject* m_object = nullptr;
};

// The handle a LocalObjectBuilder hands out; any ObjectRef will do.
using LocalObjectRef = ObjectRef;

}  // namespace Component
}  // namespace ZOA
