#pragma once
// Turns one type XML document into type codes. Construction parses and checks the
// document on its own (no cache involved); resolve() ties the definitions to a cache's
// types and builds the new type codes without publishing them, so that a failing
// document leaves the cache untouched. Not thread-safe by itself: the caller serialises
// resolve() with every change of the cache it looks into.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TypeCodeDeleter.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {

class TypeCodeLoader {
 public:
  // What the loader sees of a cache.
  class Lookup {
   public:
    virtual ~Lookup() = default;
    virtual ZOATypeCode_20_0* byName(const std::string& name) const = 0;
    virtual ZOATypeCode_20_0* byUUID(const ZOAUUID& uuid) const = 0;
  };

  struct Outcome {
    // Every type of the document in document order; for an identical redefinition the
    // type code already cached.
    std::vector<ZOATypeCode_20_0*> defined;
    // The type codes that did not exist yet, for the caller to publish and own.
    std::vector<OwnedTypeCode> created;
  };

  // builtIn: the bootstrap document of the built-in types, which alone may define the
  // fixed kinds (numbers, strings, Any, TypeCode, Void, Result) and a root exception.
  enum class Mode { user, builtIn };

  // Deepest by-value nesting (structures, arrays) and longest base chain accepted.
  static constexpr size_t kMaxDepth = 256;

  // Raises ZOASystemException_20 for malformed documents.
  explicit TypeCodeLoader(const std::string& xml, Mode mode = Mode::user);
  ~TypeCodeLoader();
  TypeCodeLoader(const TypeCodeLoader&) = delete;
  TypeCodeLoader& operator=(const TypeCodeLoader&) = delete;

  // Raises ZOASystemException_20 for unknown references, cycles, conflicts and limits.
  Outcome resolve(const Lookup& cache);

 private:
  struct Draft;
  class Parser;
  class Resolver;
  std::vector<Draft> m_drafts;
  Mode m_mode;
};

}  // namespace ZOA
