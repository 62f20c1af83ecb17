#pragma once
// The process-wide type-code cache: looked up by name and by UUID, filled with the
// built-in types at first use and by the XML loader. Thread-safe (one mutex guards
// both indexes; loads are transactional: a document is published whole or not at all).
#include <memory>
#include <string>
#include <vector>

#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {

class TypeCodeCache {
 public:
  static TypeCodeCache& instance();

  // Empty when no type of that name or UUID is cached. `load` is accepted for the
  // host's signature; this cache never loads on demand.
  TypeCodeRef findByName(const std::string& name) const;
  TypeCodeRef findByUUID(const ZOAUUID& uuid) const;
  // Registers every type that the document defines; raises ZOASystemException_20 on
  // malformed XML, an unknown referenced type or a conflicting redefinition.
  std::vector<TypeCodeRef> loadXML(const std::string& xml);
  size_t size() const;

  // A cache of its own that holds only the built-in types, as a fresh process would, for
  // tests that load a definition somewhere the types are not known yet. Its type codes
  // (built-ins aside, which are shared) die with it, so no reference may outlive it.
  static std::unique_ptr<TypeCodeCache> createIsolated();
  ~TypeCodeCache();
  TypeCodeCache(const TypeCodeCache&) = delete;
  TypeCodeCache& operator=(const TypeCodeCache&) = delete;

 private:
  TypeCodeCache();
  struct Impl;
  std::unique_ptr<Impl> m_impl;  // the process-wide instance is never destroyed
};

// Host entry points.
TypeCodeRef getCachedTypeCode_20_0(const std::string& name, bool load = false);
TypeCodeRef getCachedTypeCode_20_0(const ZOAUUID& uuid, bool load = false);

// Built-in type codes; borrowed pointers, valid for the life of the process.
ZOATypeCode_20_0* getTC_ZOA_ZOAString_20_0();
ZOATypeCode_20_0* getTC_ZOA_ZOATypeCode_20_0();
ZOATypeCode_20_0* getTC_ZOA_ZOAAnySequence_20_0();
ZOATypeCode_20_0* getTC_ZOA_ZOAResult_20_0();
ZOATypeCode_20_0* getTC_ZOA_ZOAException_20_0();
ZOATypeCode_20_0* getTC_ZOA_ZOASystemException_20_0();
// A built-in type code by kind for the kinds that have one fixed type (numbers, characters,
// Bool, String, WString, UString, Any, TypeCode, Void); null for the others.
ZOATypeCode_20_0* getBuiltInTypeCode(int32_t kind);

namespace TypeCodes {
// `flag` is accepted for the host's signature (bridges pass true); when `loaded` is not
// null it receives the types the document defined, in document order.
void loadXMLTypeCodesFromString_20_0(const std::string& xml, bool flag,
                                     std::vector<TypeCodeRef>* loaded);
}  // namespace TypeCodes

}  // namespace ZOA
