/*
 * Implements a reference-counted host object whose interfaces are faces, each a record of C-style
 * operations followed by a pointer back to the object. A call enters through invokeOp, which finds
 * the face from the record address and lets dispatch check the index, the arguments and the return
 * space before the bound method runs on a CallFrame. C++ exceptions thrown on that path are caught
 * in invokeOp and raised into the exception record. The faces share one reference count, so a
 * release through one face can delete the whole object.
 */
#include "ZOA/Component/LocalObject.h"

#include <cstdio>
#include <type_traits>

#include "ZOA/HostMemory.h"
#include "ZOA/HostResultCodes.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

namespace ZOA {
namespace Component {

namespace {

// Raises a failure into the record; never throws, because its callers are the
// C-style operations.
void reportFailure(ZOAExceptionRecord& record, int32_t code, const char* text) noexcept {
  // The raise itself allocates and may throw, and an exception leaving this noexcept function
  // would end the process.
  try {
    Values::setSystemException(record, code, text);
  } catch (...) {
    std::fprintf(stderr, "LocalObject: could not raise '%s' (code %d) into the caller's record\n", text, code);
  }
}

}  // namespace

LocalObject::LocalObject(std::string implementationName, std::vector<FaceDefinition> faces)
    : m_implementationName(std::move(implementationName)) {
  // The operations cast between a face record and its first member, which is valid only for a
  // standard-layout type.
  static_assert(std::is_standard_layout<FaceRecord>::value, "a face record must start with its ZOABinary record");
  // Callers hold addresses of the records inside m_faces, so the vector must not grow or move its
  // elements once construction is done.
  m_faces.reserve(faces.size());
  for (size_t i = 0; i < faces.size(); ++i) {
    Face face;
    face.rec.record.addReference = &LocalObject::addReferenceOp;
    face.rec.record.releaseReference = &LocalObject::releaseReferenceOp;
    face.rec.record.getInterface = &LocalObject::getInterfaceOp;
    face.rec.record.invoke = &LocalObject::invokeOp;
    face.rec.record.bridgeKind = 0;
    face.rec.owner = this;
    // Together with the owner pointer, the index lets faceOf get from a bare record back to its
    // face.
    face.rec.faceIndex = static_cast<uint32_t>(i);
    face.type = std::move(faces[i].type);
    face.methods = std::move(faces[i].methods);
    int32_t implName = face.type->findMethod("getImplName");
    // An unbound getImplName is answered by the object itself, but only if it returns a String and
    // takes no parameters. A bound callable takes precedence. The methods vector must have one
    // entry for each interface method, as LocalObjectBuilder gives it.
    if (implName >= 0 && !face.methods[static_cast<size_t>(implName)]) {
      uint32_t m = static_cast<uint32_t>(implName);
      ZOATypeCode_20_0* ret = face.type->getMethodReturnType(m);
      if (ret && ret->getKind() == tk_string && face.type->getParameterCount(m) == 0) {
        face.implNameMethod = implName;
      }
    }
    m_faces.push_back(std::move(face));
  }
}

LocalObject* LocalObject::fromObject(const ZOABinaryObject* object) {
  // The address of addReferenceOp serves as the mark of a LocalObject; objects with another
  // operation there give null.
  if (!object || object->addReference != &LocalObject::addReferenceOp) return nullptr;
  return reinterpret_cast<const FaceRecord*>(object)->owner;
}

// Adds no reference, and an index outside the faces throws std::out_of_range.
ZOABinaryObject* LocalObject::face(size_t index) { return &m_faces.at(index).rec.record; }

ZOABinaryObject* LocalObject::face(const std::string& interfaceName) {
  for (Face& f : m_faces) {
    if (f.type->getName() == interfaceName) return &f.rec.record;
  }
  return nullptr;
}

LocalObject::Face& LocalObject::faceOf(ZOABinaryObject* self) {
  FaceRecord* rec = reinterpret_cast<FaceRecord*>(self);
  return rec->owner->m_faces[rec->faceIndex];
}

void LocalObject::addReferenceOp(ZOABinaryObject* self) {
  reinterpret_cast<FaceRecord*>(self)->owner->m_refs.fetch_add(1, std::memory_order_relaxed);
}

void LocalObject::releaseReferenceOp(ZOABinaryObject* self) {
  LocalObject* owner = reinterpret_cast<FaceRecord*>(self)->owner;
  // fetch_sub returns the count before the subtraction: from 2, the first release sees 2 and keeps
  // the object, the second sees 1 and deletes it. The acquire-release order makes the work of
  // other threads visible before the deletion.
  if (owner->m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete owner;
}

// Returns 0 when the interface is found, 1 when the object lacks it, and 2 for a null argument or
// an exception. `out` is written only in the first case.
int32_t LocalObject::getInterfaceOp(ZOABinaryObject* self, const ZOAString* interfaceName, ZOABinaryObject** out) {
  if (!self || !interfaceName || !out) return 2;
  try {
    LocalObject* owner = reinterpret_cast<FaceRecord*>(self)->owner;
    std::string name = Values::getString(*interfaceName);
    for (Face& f : owner->m_faces) {
      if (f.type->getName() == name) {
        // This reference belongs to the caller, who must release it through the returned face.
        owner->m_refs.fetch_add(1, std::memory_order_relaxed);
        *out = &f.rec.record;
        return 0;
      }
    }
    return 1;
  } catch (...) {
    return 2;  // only an allocation failure of the name copy gets here
  }
}

void LocalObject::invokeOp(ZOABinaryObject* self, int32_t methodIndex, void** args, void* returnSpace,
                           ZOAExceptionRecord* exception) {
  // Without a record there is nowhere to raise to; the failure is still reported.
  ZOAExceptionRecord scratch{};
  ZOAExceptionRecord& record = exception ? *exception : scratch;
  try {
    const Face& face = faceOf(self);
    face.rec.owner->dispatch(face, methodIndex, args, returnSpace, record);
  } catch (const ZOAException_20& e) {
    // A host exception keeps its own code, while other C++ exceptions share the general component
    // code below.
    reportFailure(record, e.getCode(), e.getText().c_str());
  } catch (const std::exception& e) {
    reportFailure(record, HostCodes::kComponentUnexpectedException, e.what());
  } catch (...) {
    reportFailure(record, HostCodes::kComponentUnexpectedException, "unknown C++ exception in a component method");
  }
  // Without a caller's record the scratch one owns the text and class data, so it is printed and
  // then cleared here.
  if (!exception && Values::isRaised(scratch)) {
    std::string text = Values::getString(scratch.text);
    std::fprintf(stderr, "LocalObject: method %d raised '%s' but the caller gave no exception record\n",
                 methodIndex, text.c_str());
    Values::clearException(scratch);
  }
}

void LocalObject::dispatch(const Face& face, int32_t methodIndex, void** args, void* returnSpace,
                           ZOAExceptionRecord& exception) const {
  const ZOATypeCode_20_0& intf = *face.type;
  // The negative test comes first, because the cast would turn -1 into a huge unsigned index.
  if (methodIndex < 0 || static_cast<uint32_t>(methodIndex) >= intf.getMethodCount()) {
    raiseSystemException(HostCodes::kComponentBadMethodIndex,
                         m_implementationName + ": method index " + std::to_string(methodIndex) +
                             " is outside interface " + intf.getName() + " (" +
                             std::to_string(intf.getMethodCount()) + " methods)");
  }
  const uint32_t m = static_cast<uint32_t>(methodIndex);
  const Method& method = face.methods[m];
  if (!method && methodIndex != face.implNameMethod) {
    raiseSystemException(HostCodes::kComponentMethodNotBound,
                         m_implementationName + ": no code for " + intf.getName() + "." + intf.getMethodName(m));
  }
  const uint32_t count = intf.getParameterCount(m);
  if (count > 0 && !args) {
    raiseSystemException(HostCodes::kComponentBadArguments,
                         m_implementationName + ": " + intf.getMethodName(m) + " called without arguments");
  }
  ZOATypeCode_20_0* ret = intf.getMethodReturnType(m);
  if (ret && ret->getKind() != tk_void && !returnSpace) {
    raiseSystemException(HostCodes::kComponentBadArguments,
                         m_implementationName + ": " + intf.getMethodName(m) + " called without return space");
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (args[i]) continue;
    // Only an out argument may be missing, since in and inout need a value to read. The block made
    // for it is one byte larger than the type, so even a type of size 0 asks for a byte.
    if (intf.getParameterDirection(m, i) != dir_out) {
      raiseSystemException(HostCodes::kComponentBadArguments,
                           m_implementationName + ": " + intf.getMethodName(m) + " called without argument " +
                               std::to_string(i));
    }
    // The caller owns the block from here on, also when the method fails.
    void* block = ZOA_AllocMemZero_20_0(static_cast<size_t>(intf.getParameterType(m, i)->bridgeData().size) + 1, 0);
    if (!block) throw std::bad_alloc();
    args[i] = block;
  }
  // The frame is built after the checks, so the method finds each argument pointer set and return
  // space wherever a value is due.
  CallFrame frame(*this, intf, methodIndex, args, returnSpace, exception);
  if (method) {
    method(frame);
  } else {
    frame.returnString(m_implementationName);
  }
}

}  // namespace Component
}  // namespace ZOA
