#pragma once
// A host type code: an immutable, reference-counted description of one type.
// Thread-safe: once published in the type-code cache a type code never changes,
// and its count is atomic. Structural getters return borrowed pointers that stay
// valid while this type code is alive (it holds references on everything it names).
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZOA/CountedRef.h"
#include "ZOA/TypeKind.h"
#include "ZOA/ZOABinaryBridgeData.h"
#include "ZOA/ZOAUUID.h"

namespace ZOA {

class ZOATypeCode_20_0;
using TypeCodeRef = CountedRef<ZOATypeCode_20_0>;

class TypeCodeCache;

class ZOATypeCode_20_0 {
 public:
  struct Member {
    std::string name;
    ZOATypeCode_20_0* type = nullptr;
  };
  struct Parameter {
    std::string name;
    int32_t direction = dir_in;  // ParamDirection
    ZOATypeCode_20_0* type = nullptr;
  };
  struct Method {
    std::string name;
    ZOATypeCode_20_0* returnType = nullptr;  // kind tk_void when the method returns nothing
    std::vector<Parameter> parameters;
  };

  // True when the type is fully defined (every type it names is defined too).
  bool isValid() const { return m_valid; }
  int32_t getKind() const { return m_kind; }
  const std::string& getName() const { return m_name; }
  // The type's definition in the host's type XML language. With selfContained true the
  // text also defines every non-built-in type this one refers to, so that a process
  // with an empty cache can load it and resolve the name.
  std::string getXMLDefinition(bool selfContained) const;

  // Structure and exception members (the class's own, not the base's), enumeration members.
  uint32_t getMemberCount() const;
  ZOATypeCode_20_0* getMemberType(uint32_t index) const;  // null for enumerations
  const std::string& getMemberName(uint32_t index) const;
  // Element type of a Sequence, Vector or Array; null otherwise.
  ZOATypeCode_20_0* getContentType() const { return m_content; }
  uint32_t getArrayLength() const { return m_arrayLength; }
  // Exception classes: the base class, null for the root class. level counts further up
  // the chain; bridges pass 0 (the direct base).
  ZOATypeCode_20_0* getBaseType(uint32_t level = 0) const;
  // Exception classes: the classes whose members make up the class data, from the one
  // directly below the root down to this class (empty for the root and for other kinds).
  std::vector<const ZOATypeCode_20_0*> getClassChain() const;
  uint32_t getEnumMemberCount() const { return static_cast<uint32_t>(m_enumMembers.size()); }
  const std::string& getEnumMemberName(uint32_t index) const;
  ZOAUUID getUUID() const { return m_uuid; }

  // Interfaces.
  uint32_t getMethodCount() const { return static_cast<uint32_t>(m_methods.size()); }
  const std::string& getMethodName(uint32_t method) const;
  ZOATypeCode_20_0* getMethodReturnType(uint32_t method) const;
  uint32_t getParameterCount(uint32_t method) const;
  int32_t getParameterDirection(uint32_t method, uint32_t param) const;
  ZOATypeCode_20_0* getParameterType(uint32_t method, uint32_t param) const;
  const std::string& getParameterName(uint32_t method, uint32_t param) const;
  // Index of the method with that name, -1 when there is none.
  int32_t findMethod(const std::string& name) const;

  // Size and alignment of a value of this type in memory (see ZOABinaryBridgeData).
  const ZOABinaryBridgeData& bridgeData() const { return m_bridgeData; }

  // Counting is observable, but type codes are owned by the process-wide cache and
  // live until the process ends; internal cross-references are therefore plain pointers.
  void addReference() const { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void releaseReference() const { m_refs.fetch_sub(1, std::memory_order_acq_rel); }
  int32_t referenceCount() const { return m_refs.load(std::memory_order_relaxed); }

  bool isBuiltIn() const { return m_builtIn; }
  const std::vector<Member>& members() const { return m_members; }
  const std::vector<Method>& methods() const { return m_methods; }
  // Canonical text of this type's own definition element: two definitions of one name
  // are the same definition exactly when these texts are equal.
  std::string ownDefinitionText() const;

  ZOATypeCode_20_0(const ZOATypeCode_20_0&) = delete;
  ZOATypeCode_20_0& operator=(const ZOATypeCode_20_0&) = delete;

 private:
  friend class TypeCodeCache;
  friend class TypeCodeLoader;
  ZOATypeCode_20_0(int32_t kind, std::string name) : m_kind(kind), m_name(std::move(name)) {}
  ~ZOATypeCode_20_0() = default;
  friend struct TypeCodeDeleter;

  mutable std::atomic<int32_t> m_refs{1};  // the cache's own reference
  bool m_valid = false;
  bool m_builtIn = false;
  int32_t m_kind;
  std::string m_name;
  ZOAUUID m_uuid;
  std::vector<Member> m_members;
  std::vector<std::string> m_enumMembers;
  ZOATypeCode_20_0* m_content = nullptr;
  uint32_t m_arrayLength = 0;
  ZOATypeCode_20_0* m_base = nullptr;
  std::vector<Method> m_methods;
  ZOABinaryBridgeData m_bridgeData{0, 1, 0, 0};
  std::string m_ownDefinition;  // set when the type is published; empty before
};

}  // namespace ZOA
