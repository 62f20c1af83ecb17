/*
 * Collects interfaces and their methods step by step and then creates a LocalObject from them.
 * Calls to implement open a face, the following calls to on bind callables to that latest face,
 * and build hands the faces to the new object. Mistakes in the setup throw std::invalid_argument
 * at once instead of surfacing during a call.
 */
#include "ZOA/Component/LocalObjectBuilder.h"

#include <stdexcept>

namespace ZOA {
namespace Component {

LocalObjectBuilder::LocalObjectBuilder(std::string implementationName)
    : m_implementationName(std::move(implementationName)) {}

LocalObjectBuilder& LocalObjectBuilder::implement(ZOATypeCode_20_0* interfaceType) {
  if (!interfaceType || interfaceType->getKind() != tk_interface || !interfaceType->isValid()) {
    throw std::invalid_argument("LocalObjectBuilder(" + m_implementationName + "): " +
                                (interfaceType ? interfaceType->getName() : std::string("(null)")) +
                                " is not a valid interface type code");
  }
  for (const auto& face : m_faces) {
    // Names are compared rather than pointers, because LocalObject finds a face by name and a
    // second one of the same name could not be reached.
    if (face.type->getName() == interfaceType->getName()) {
      throw std::invalid_argument("LocalObjectBuilder(" + m_implementationName + "): interface " +
                                  interfaceType->getName() + " is implemented twice");
    }
  }
  LocalObject::FaceDefinition face;
  face.type = TypeCodeRef::retain(interfaceType);
  // One empty slot for each method, at the method's own index. A slot still empty at build time is
  // legal; calling it raises an error, except for the built-in getImplName.
  face.methods.resize(interfaceType->getMethodCount());
  m_faces.push_back(std::move(face));
  return *this;
}

LocalObjectBuilder& LocalObjectBuilder::on(const std::string& methodName, LocalObject::Method method) {
  if (m_faces.empty()) {
    throw std::invalid_argument("LocalObjectBuilder(" + m_implementationName + "): method " + methodName +
                                " bound before any interface");
  }
  // The name is looked up in the latest interface only, so the order of implement and on calls
  // decides where a method goes.
  int32_t index = m_faces.back().type->findMethod(methodName);
  if (index < 0) {
    throw std::invalid_argument("LocalObjectBuilder(" + m_implementationName + "): interface " +
                                m_faces.back().type->getName() + " has no method " + methodName);
  }
  return on(index, std::move(method));
}

LocalObjectBuilder& LocalObjectBuilder::on(int32_t methodIndex, LocalObject::Method method) {
  if (m_faces.empty()) {
    throw std::invalid_argument("LocalObjectBuilder(" + m_implementationName + "): method " +
                                std::to_string(methodIndex) + " bound before any interface");
  }
  LocalObject::FaceDefinition& face = m_faces.back();
  if (methodIndex < 0 || static_cast<size_t>(methodIndex) >= face.methods.size()) {
    throw std::invalid_argument("LocalObjectBuilder(" + m_implementationName + "): interface " +
                                face.type->getName() + " has no method index " + std::to_string(methodIndex));
  }
  // An empty callable is refused because dispatch reads an empty slot as a method that was not
  // bound.
  if (!method) {
    throw std::invalid_argument("LocalObjectBuilder(" + m_implementationName + "): empty callable for " +
                                face.type->getMethodName(static_cast<uint32_t>(methodIndex)));
  }
  auto& slot = face.methods[static_cast<size_t>(methodIndex)];
  if (slot) {
    throw std::invalid_argument("LocalObjectBuilder(" + m_implementationName + "): " + face.type->getName() + "." +
                                face.type->getMethodName(static_cast<uint32_t>(methodIndex)) + " is bound twice");
  }
  slot = std::move(method);
  return *this;
}

LocalObjectRef LocalObjectBuilder::build() {
  if (m_faces.empty()) {
    throw std::invalid_argument("LocalObjectBuilder(" + m_implementationName + "): an object implements at least one interface");
  }
  // The object owns itself from here: its count starts at 1, the handle adopts that
  // reference and the last release deletes the object. Nothing after the construction
  // can fail.
  LocalObject* object = new LocalObject(m_implementationName, std::move(m_faces));
  // The name was copied but the faces were moved out, so another build needs new implement calls
  // first and otherwise throws.
  m_faces.clear();
  // The handle refers to the first interface that was implemented.
  return LocalObjectRef::adopt(object->face(size_t{0}));
}

}  // namespace Component
}  // namespace ZOA
