#pragma once
// A local object in the ZOABinary calling convention, made from interface type codes and
// one C++ callable per method (see LocalObjectBuilder). It embeds one ZOABinary record
// ("face") per implemented interface; all faces share one atomic reference count and
// the object deletes itself when the count reaches 0.
//
// The four operations never let a C++ exception out (callers hold plain function
// pointers): a failure of the method is raised into the caller's exception record as
// the host system exception "ZOA.ZOASystemException" (HostCodes in ZOA/HostResultCodes.h).
// Thread-safe: the faces and bindings never change after construction, so any number
// of threads may invoke at once; the callables' own state is their author's business.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ZOA/Component/CallFrame.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Component {

class LocalObjectBuilder;

class LocalObject {
 public:
  using Method = std::function<void(CallFrame&)>;

  // The object behind a face, or null when `object` is not a LocalObject's face.
  static LocalObject* fromObject(const ZOABinaryObject* object);

  const std::string& implementationName() const { return m_implementationName; }
  int32_t referenceCount() const { return m_refs.load(std::memory_order_relaxed); }
  size_t faceCount() const { return m_faces.size(); }
  // Borrowed faces (no reference added).
  ZOABinaryObject* face(size_t index);
  ZOABinaryObject* face(const std::string& interfaceName);
  ZOATypeCode_20_0* interfaceType(size_t index) const { return m_faces.at(index).type.get(); }

  LocalObject(const LocalObject&) = delete;
  LocalObject& operator=(const LocalObject&) = delete;

 private:
  friend class LocalObjectBuilder;

  // What one face starts with; standard layout, so a record pointer is a FaceRecord pointer.
  struct FaceRecord {
    ZOABinaryObject record;
    LocalObject* owner;
    uint32_t faceIndex;
  };
  struct Face {
    FaceRecord rec;
    TypeCodeRef type;
    std::vector<Method> methods;  // by method index; empty functions are unbound
    int32_t implNameMethod = -1;  // the unbound "getImplName" answered by the object
  };
  struct FaceDefinition {
    TypeCodeRef type;
    std::vector<Method> methods;
  };

  LocalObject(std::string implementationName, std::vector<FaceDefinition> faces);
  ~LocalObject() = default;

  static void addReferenceOp(ZOABinaryObject* self);
  static void releaseReferenceOp(ZOABinaryObject* self);
  static int32_t getInterfaceOp(ZOABinaryObject* self, const ZOAString* interfaceName, ZOABinaryObject** out);
  static void invokeOp(ZOABinaryObject* self, int32_t methodIndex, void** args, void* returnSpace,
                       ZOAExceptionRecord* exception);
  static Face& faceOf(ZOABinaryObject* self);

  // Runs one call; throws what the checks or the callable throw.
  void dispatch(const Face& face, int32_t methodIndex, void** args, void* returnSpace,
                ZOAExceptionRecord& exception) const;

  std::atomic<int32_t> m_refs{1};  // the creator's reference
  const std::string m_implementationName;
  std::vector<Face> m_faces;  // fixed after construction
};

static_assert(std::is_standard_layout<ZOABinaryObject>::value, "ZOABinary records are plain records");

}  // namespace Component
}  // namespace ZOA
