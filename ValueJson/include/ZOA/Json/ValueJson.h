#pragma once
// ZOABinary values as JSON and back, for every kind the bridge converts; the mapping is
// documented in docs/json-values.md. Stateless and thread-safe; the type codes come from
// the process's type-code cache.
//
//   ZOA::Values::OwnedValue point(type);
//   ZOA::Json::ValueJson::fromText(type, "{\"x\": 1, \"y\": 2}", point.get(), "p");
//   std::string text = ZOA::Json::ValueJson::toJson(type, point.get()).dump();
//
// A failed conversion raises JsonValueError and leaves the value empty: whatever it had
// built is destroyed, and the host allocator's live blocks are where they were.
#include <cstddef>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "ZOA/Json/InterfaceTexts.h"
#include "ZOA/Json/JsonValueError.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Json {

// The document type of the mapping: objects keep their keys in the order written, so that
// a structure's members come out in declaration order.
using Document = nlohmann::ordered_json;

// A parsed JSON text with what its numbers looked like, so that a conversion can quote
// them as written ("1e400", not 1e+400) and report a number too large for a double against
// the type it was meant for. Such numbers are held in the document as strings of their text.
struct ParsedJson {
  struct NumberTexts {
    std::map<std::string, std::string> reals;       // the real numbers' texts, by path
    std::map<std::string, std::string> overflowed;  // numbers beyond any double, by path
  };
  Document document;
  NumberTexts numbers;
};

class ValueJson {
 public:
  // The JSON form of the value of `type` at `value`. `name` starts the path of an error
  // (a value the mapping cannot write: an Interface without `interfaces`, a kind that is
  // no ZOABinary value).
  static Document toJson(const ZOATypeCode_20_0* type, const void* value, const std::string& name,
                               InterfaceTexts* interfaces = nullptr);

  // Builds the value of `type` described by `json` into `value`: zero-filled memory of
  // the type's size, owned by the caller, destroyed with ZOA_DestroyBinary after use.
  static void fromJson(const ZOATypeCode_20_0* type, const Document& json, void* value,
                       const std::string& name, InterfaceTexts* interfaces = nullptr);

  // fromJson of a JSON text. Syntax errors and numbers too large for any JSON number
  // name the place where they occur.
  static void fromText(const ZOATypeCode_20_0* type, const std::string& text, void* value,
                       const std::string& name, InterfaceTexts* interfaces = nullptr);

  // Parses a JSON text with the errors of fromText, without converting it.
  static ParsedJson parse(const std::string& text, const std::string& name);
  // fromJson of a parsed text, or of element `index` of a parsed array (one JSON text
  // holding several values, each converted under a name of its own).
  static void fromParsed(const ZOATypeCode_20_0* type, const ParsedJson& parsed, void* value,
                         const std::string& name, InterfaceTexts* interfaces = nullptr);
  static void fromParsedElement(const ZOATypeCode_20_0* type, const ParsedJson& parsed, size_t index,
                                void* value, const std::string& name, InterfaceTexts* interfaces = nullptr);

  // The name a type is shown by in JSON and in messages: built-in types without their
  // "ZOA." prefix ("Int32", "ZOAString"), every other type by its full name.
  static std::string displayName(const ZOATypeCode_20_0* type);

  // The type that a JSON type name means: a cached name, else a built-in name without
  // its "ZOA." prefix. Empty when there is none.
  static TypeCodeRef typeNamed(const std::string& name);
};

}  // namespace Json
}  // namespace ZOA
