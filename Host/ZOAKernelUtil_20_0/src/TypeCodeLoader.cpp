/*
 * Turns a type XML document into linked ZOATypeCode_20_0 objects in two stages. The constructor
 * runs Parser, which checks the text and fills m_drafts without needing a cache. resolve then runs
 * a Resolver, which creates one type code per draft, links references to other drafts or to types
 * found through the Lookup, drops restatements of cached types, checks UUIDs and base chains, and
 * computes layouts. Any error leaves through fail. Nothing is published here: the new type codes
 * are handed over in Outcome.created, and the Lookup must not change while resolve runs.
 */
#include "TypeCodeLoader.h"

#include <pugixml.hpp>

#include <unicode/unistr.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ZOA/HostErrorCodes.h"
#include "ZOA/UUIDGen.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

namespace {

// Must not return: callers go on as if their check had passed, and resolveRef ends in this call
// without a return value.
[[noreturn]] void fail(int32_t code, const std::string& text) {
  raiseSystemException(code, "Type XML: " + text);
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Takes a pointer and a length so that isTypeName can test each part of a dotted name in place.
// The ranges are plain ASCII, so the result does not depend on the locale.
bool isIdentifier(const char* s, size_t n) {
  if (n == 0) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (size_t i = 1; i < n; ++i) {
    if (!alpha(s[i]) && !(s[i] >= '0' && s[i] <= '9')) return false;
  }
  return true;
}

bool isIdentifier(const std::string& s) { return isIdentifier(s.data(), s.size()); }

// Dot-separated identifiers: "Demo.Point", "ZOA.Int32".
bool isTypeName(const std::string& s) {
  // Each pass tests the part between two dots: "Demo.Point" is tested as "Demo", then "Point". A
  // leading, trailing or doubled dot leaves an empty part, which isIdentifier refuses.
  if (s.empty() || s.size() > 1024) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    size_t end = dot == std::string::npos ? s.size() : dot;
    if (!isIdentifier(s.data() + start, end - start)) return false;
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// Kinds whose only types are the built-in ones: a document may restate them, never add one.
bool isFixedKind(int32_t kind) {
  return (kind >= tk_int8 && kind <= tk_void) || kind == tk_result || kind == tk_uchar ||
         kind == tk_ustring;
}

// Kinds that are not ZOABinary values; opaque <native> types stand for them.
bool isNativeKind(int32_t kind) {
  return kind == tk_null || kind == tk_pointer || kind == tk_map || kind == tk_union ||
         kind == tk_fixed || kind == tk_valuebox || kind == tk_native;
}

// Gives -1 when no kind has this keyword, so callers test the sign before they use the result as a
// kind.
int32_t kindOfKeyword(const std::string& keyword) {
  for (int32_t k = 0; k < kTypeKindCount; ++k) {
    if (keyword == typeKindName(k)) return k;
  }
  return -1;
}

// Short forms that a type reference may use besides full names and "ZOA."-less built-ins.
const char* aliasTarget(const std::string& ref) {
  static const std::pair<const char*, const char*> kAliases[] = {
      {"String", "ZOA.ZOAString"},
      {"TypeCode", "ZOA.ZOATypeCode"},
      {"Exception", "ZOA.ZOAException"},
      {"Result", "ZOA.ZOAResult"},
  };
  for (const auto& a : kAliases) {
    if (ref == a.first) return a.second;
  }
  return nullptr;
}

// Rounds up in 64 bits so that a too large result is seen before it is narrowed. Offset 5 with
// alignment 4 gives (5 + 3) / 4 * 4 = 8; offset 4294967293 with alignment 8 gives 4294967296, one
// more than fits, and fails. The alignment must not be zero, as it is the divisor.
uint32_t alignUp(uint64_t offset, uint32_t alignment, const std::string& owner) {
  uint64_t aligned = (offset + alignment - 1) / alignment * alignment;
  if (aligned > std::numeric_limits<uint32_t>::max()) {
    fail(HostError::kLimitExceeded,
         owner + " is larger than " + std::to_string(std::numeric_limits<uint32_t>::max()) + " bytes");
  }
  return static_cast<uint32_t>(aligned);
}

// Size and alignment of the kinds whose layout does not depend on other types; false for
// structures and arrays.
bool fixedLayout(int32_t kind, uint32_t& size, uint32_t& alignment) {
  auto set = [&](uint32_t s, uint32_t a) {
    size = s;
    alignment = a;
    return true;
  };
  switch (static_cast<TypeKind>(kind)) {
    case tk_int8:
    case tk_uint8:
    case tk_char:
    case tk_bool:
      return set(1, 1);
    case tk_int16:
    case tk_uint16:
    case tk_wchar:
    case tk_uchar:
      return set(2, 2);
    case tk_int32:
    case tk_uint32:
    case tk_real32:
    case tk_enum:
      return set(4, 4);
    case tk_int64:
    case tk_uint64:
    case tk_real64:
      return set(8, 8);
    // These values take 16 bytes whatever they hold, which is why a structure may have a member
    // that is a sequence of that same structure.
    case tk_string:
    case tk_wstring:
    case tk_sequence:
    case tk_vector:
    case tk_any:
      return set(16, 8);
    case tk_typecode:
    case tk_interface:
      return set(8, 8);
    case tk_ustring:
      // The size below is written into the layout of each structure with such a member, so an ICU
      // build with another string object size has to fail at compile time.
      static_assert(sizeof(icu::UnicodeString) == 64, "UString values are 64 bytes");
      return set(64, 8);
    // This is the size of the record alone. The members of an exception class are measured
    // separately, as classDataSize in computeLayout.
    case tk_result:
    case tk_exception:
      return set(40, 8);
    // Even an empty value needs an alignment of at least 1, because alignUp divides by it.
    case tk_void:
      return set(0, 1);
    case tk_null:
    case tk_pointer:
    case tk_map:
    case tk_union:
    case tk_fixed:
    case tk_valuebox:
    case tk_native:
      return set(8, 8);
    case tk_structure:
    case tk_array:
      return false;
  }
  // Reached when the number matches none of the kinds listed in the switch.
  fail(HostError::kInvalidDefinition, "kind " + std::to_string(kind) + " has no layout");
}

// Reads one element's attributes, refusing any the element does not know, so that a
// misspelt attribute is an error instead of a silently missing value.
class Attributes {
 public:
  // The check runs in the constructor, so creating the object is enough to enforce the list. An
  // empty list refuses every attribute.
  Attributes(pugi::xml_node node, std::initializer_list<const char*> allowed, std::string where)
      : m_node(node), m_where(std::move(where)) {
    for (pugi::xml_attribute a : node.attributes()) {
      bool known = false;
      for (const char* name : allowed) known = known || std::strcmp(a.name(), name) == 0;
      if (!known) {
        fail(HostError::kXmlStructure, "unknown attribute " + quoted(a.name()) + " on " + m_where);
      }
    }
  }

  bool has(const char* name) const { return static_cast<bool>(m_node.attribute(name)); }
  // Gives an empty string both for a missing attribute and for an empty one; use has() where the
  // difference matters.
  std::string optional(const char* name) const { return m_node.attribute(name).value(); }
  // Only presence is checked. An attribute written as name="" gets through, so callers test the
  // content themselves.
  std::string required(const char* name) const {
    pugi::xml_attribute a = m_node.attribute(name);
    if (!a) fail(HostError::kXmlAttribute, m_where + " needs a " + quoted(name) + " attribute");
    return a.value();
  }
  const std::string& where() const { return m_where; }

 private:
  // A pugixml node is a handle into its document, so an Attributes object must not outlive the
  // document that parseDocument holds.
  pugi::xml_node m_node;
  std::string m_where;
};

// Calls `onChild` for each child element named `childName` (any element when null);
// anything else inside the element (other elements, text) is an error.
template <class F>
void forEachChild(pugi::xml_node node, const char* childName, const std::string& where, F onChild) {
  for (pugi::xml_node child : node.children()) {
    switch (child.type()) {
      case pugi::node_element:
        if (childName != nullptr && std::strcmp(child.name(), childName) != 0) {
          fail(HostError::kXmlStructure,
               "unexpected element <" + std::string(child.name()) + "> inside " + where);
        }
        onChild(child);
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata: {
        const char* text = child.value();
        // White space between elements is accepted, and so is a CDATA section holding nothing
        // else. The first other character ends the load.
        for (const char* p = text; *p; ++p) {
          if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
            fail(HostError::kXmlStructure, "unexpected text inside " + where);
          }
        }
        break;
      }
      case pugi::node_null:
      case pugi::node_document:
      case pugi::node_comment:
      case pugi::node_pi:
      case pugi::node_declaration:
      case pugi::node_doctype:
        break;
    }
  }
}

// No parsed element has an empty name, so passing "" makes forEachChild refuse any child element
// and the callback is not reached. White space and comments are still accepted.
void requireNoChildren(pugi::xml_node node, const std::string& where) {
  forEachChild(node, "", where, [](pugi::xml_node) {});
}

// Exactly 16 digits are required, so the shifts cannot push a digit out of the 64 bits.
// "00000000000000ff" gives 15, then 15 * 16 + 15 = 255. On failure `out` may hold a partial value
// and must not be used.
bool parseHex64(const std::string& s, uint64_t& out) {
  if (s.size() != 16) return false;
  out = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    out = (out << 4) | static_cast<uint64_t>(digit);
  }
  return true;
}

}  // namespace

// One type as the document states it, with references kept as text, because a type may refer to
// another that is defined further down. Parser fills the fields that fit the kind; the others keep
// their defaults.
struct TypeCodeLoader::Draft {
  struct Ref {
    std::string text;   // as written
    std::string where;  // what refers, for error texts: "member \"x\""
  };
  struct Member {
    std::string name;
    Ref type;
  };
  struct Parameter {
    std::string name;
    int32_t direction;
    Ref type;
  };
  struct Method {
    std::string name;
    Ref returns;
    std::vector<Parameter> parameters;
  };

  int32_t kind = tk_null;
  std::string element;
  std::string name;
  std::vector<Member> members;
  std::vector<std::string> enumMembers;
  Ref content;
  uint32_t arrayLength = 0;
  bool hasBase = false;
  Ref base;
  // Tells a UUID given in the document from none at all; without one, fillTypeCode derives it from
  // the name.
  bool hasUUID = false;
  ZOAUUID uuid;
  std::vector<Method> methods;
};

namespace {

// Called before the name has been checked, so it also has to produce a readable label for an
// element without one.
std::string elementLabel(const std::string& element, const std::string& name) {
  return name.empty() ? "<" + element + ">" : "<" + element + " name=" + quoted(name) + ">";
}

// The caller's choice of `seen` sets the scope: one set per type for members and methods, one per
// method for parameters. An "s" is added to `what`, so "member" reads as "Demo.Point has two
// members named "x"".
void checkUnique(std::unordered_set<std::string>& seen, const std::string& name, const char* what,
                 const std::string& owner) {
  if (!seen.insert(name).second) {
    fail(HostError::kDuplicateName, owner + " has two " + what + "s named " + quoted(name));
  }
}

// Member, method and parameter names are single identifiers, so a dot that would be fine in a type
// name is refused here.
std::string requiredName(const Attributes& attrs, const char* what) {
  std::string name = attrs.required("name");
  if (!isIdentifier(name)) {
    fail(HostError::kXmlAttribute,
         "invalid " + std::string(what) + " name " + quoted(name) + " on " + attrs.where());
  }
  return name;
}

// Checks the form of the reference only. Whether the type exists is decided by resolveRef, once
// all drafts are known.
std::string requiredRef(const Attributes& attrs, const char* attribute) {
  std::string ref = attrs.required(attribute);
  if (!isTypeName(ref)) {
    fail(HostError::kXmlAttribute, "invalid type reference " + quoted(ref) + " in the " +
                                       quoted(attribute) + " attribute of " + attrs.where());
  }
  return ref;
}

}  // namespace

// Reads a type document into drafts, one function per element; nothing is resolved here.
class TypeCodeLoader::Parser {
 public:
  // The drafts are appended to the loader's own vector, which must outlive the parser.
  explicit Parser(std::vector<Draft>& drafts) : m_drafts(drafts) {}

  // <types>: the document's one element, holding one element per type.
  void parseDocument(const std::string& xml) {
    // The document is local, so the drafts must hold copies of all they need: its strings are gone
    // when this function returns.
    pugi::xml_document doc;
    pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
      fail(HostError::kXmlNotWellFormed, "the text is not well-formed XML: " +
                                             std::string(parsed.description()) + " at offset " +
                                             std::to_string(parsed.offset));
    }
    pugi::xml_node root;
    for (pugi::xml_node child : doc.children()) {
      if (child.type() != pugi::node_element) continue;
      // A second element fails here even if it is another <types>, since `root` is set by then.
      if (root || std::strcmp(child.name(), "types") != 0) {
        fail(HostError::kXmlStructure, "the document must consist of one <types> element, found <" +
                                           std::string(child.name()) + ">");
      }
      root = child;
    }
    if (!root) fail(HostError::kXmlStructure, "the document has no <types> element");
    // A temporary made for its check alone: <types> takes no attributes.
    Attributes(root, {}, "<types>");
    forEachChild(root, nullptr, "<types>", [&](pugi::xml_node node) { m_drafts.push_back(type(node)); });
  }

 private:
  // One child of <types>: the element names the kind of the type it defines.
  Draft type(pugi::xml_node node) {
    Draft d;
    d.element = node.name();
    const std::string where = elementLabel(d.element, node.attribute("name").value());
    if (d.element == "struct" || d.element == "structure") {
      d.kind = tk_structure;
    } else if (d.element == "native") {
      // A placeholder that leads the switch to native(), which replaces it with the kind named by
      // the "kind" attribute.
      d.kind = tk_null;
    } else {
      d.kind = kindOfKeyword(d.element);
      // Some keywords name a kind but are not elements. <map> is refused here, for example,
      // because such a type is written as <native kind="map">.
      if (d.kind < 0 || d.kind == tk_structure || isNativeKind(d.kind)) {
        fail(HostError::kXmlStructure, "unknown element <" + d.element + "> in <types>");
      }
    }
    switch (static_cast<TypeKind>(d.kind)) {
      case tk_structure:
      case tk_exception:
        record(node, where, d);
        break;
      case tk_enum:
        enumeration(node, where, d);
        break;
      case tk_sequence:
      case tk_vector:
      case tk_array:
        container(node, where, d);
        break;
      case tk_interface:
        interface(node, where, d);
        break;
      case tk_null:
        native(node, where, d);
        break;
      case tk_int8:
      case tk_uint8:
      case tk_int16:
      case tk_uint16:
      case tk_int32:
      case tk_uint32:
      case tk_int64:
      case tk_uint64:
      case tk_real32:
      case tk_real64:
      case tk_char:
      case tk_string:
      case tk_wchar:
      case tk_wstring:
      case tk_bool:
      case tk_any:
      case tk_typecode:
      case tk_void:
      case tk_result:
      case tk_uchar:
      case tk_ustring:
        builtIn(node, where, d);
        break;
      // The test before the switch has refused these kinds already; naming them keeps the switch
      // complete without a default case.
      case tk_pointer:
      case tk_map:
      case tk_union:
      case tk_fixed:
      case tk_valuebox:
      case tk_native:
        fail(HostError::kXmlStructure, "unknown element <" + d.element + "> in <types>");
    }
    return d;
  }

  // The "name" attribute of a type's element.
  static std::string typeName(const Attributes& attrs, const Draft& d) {
    std::string name = attrs.required("name");
    if (!isTypeName(name)) {
      fail(HostError::kXmlAttribute, "invalid type name " + quoted(name) + " on <" + d.element +
                                         "> (dot-separated identifiers expected)");
    }
    return name;
  }

  // <struct>, <structure> and <exception>: members, and for an exception its base class.
  static void record(pugi::xml_node node, const std::string& where, Draft& d) {
    // Both elements share this function, but "base" is in the allowed list for an exception alone,
    // so a structure that has one fails as having an unknown attribute. A missing base is let
    // through here, because the built-in root class has none; checkPermissions decides about it
    // later.
    bool isException = d.kind == tk_exception;
    Attributes attrs(node, isException ? std::initializer_list<const char*>{"name", "base"}
                                       : std::initializer_list<const char*>{"name"},
                     where);
    d.name = typeName(attrs, d);
    if (isException && attrs.has("base")) {
      d.hasBase = true;
      d.base = {requiredRef(attrs, "base"), "base class"};
    }
    std::unordered_set<std::string> seen;
    forEachChild(node, "member", where, [&](pugi::xml_node m) { member(m, seen, d); });
  }

  // <member name=".." type=".."/> of a structure or an exception class.
  static void member(pugi::xml_node node, std::unordered_set<std::string>& seen, Draft& d) {
    Attributes attrs(node, {"name", "type"}, "<member> of " + d.name);
    std::string name = requiredName(attrs, "member");
    checkUnique(seen, name, "member", d.name);
    // Built before the next line moves `name` away, because the text of the reference quotes it.
    Draft::Ref type{requiredRef(attrs, "type"), "member " + quoted(name)};
    d.members.push_back({std::move(name), std::move(type)});
  }

  // <enum>: <member name=".."/> children in ordinal order.
  static void enumeration(pugi::xml_node node, const std::string& where, Draft& d) {
    Attributes attrs(node, {"name"}, where);
    d.name = typeName(attrs, d);
    std::unordered_set<std::string> seen;
    forEachChild(node, "member", where, [&](pugi::xml_node m) {
      Attributes mattrs(m, {"name"}, "<member> of " + d.name);
      std::string name = requiredName(mattrs, "member");
      checkUnique(seen, name, "member", d.name);
      d.enumMembers.push_back(name);
    });
  }

  // <sequence>, <vector> and <array>: the element type, and for an array its length.
  static void container(pugi::xml_node node, const std::string& where, Draft& d) {
    // "length" is allowed for arrays alone and is required there, so a sequence with a length is
    // an error and is not silently ignored.
    bool isArray = d.kind == tk_array;
    Attributes attrs(node, isArray ? std::initializer_list<const char*>{"name", "of", "length"}
                                   : std::initializer_list<const char*>{"name", "of"},
                     where);
    d.name = typeName(attrs, d);
    d.content = {requiredRef(attrs, "of"), "element type"};
    if (isArray) d.arrayLength = arrayLength(attrs, d);
    requireNoChildren(node, where);
  }

  // At most ten digits are converted, so the 64-bit total cannot overflow before the range test.
  // "4294967296" has ten digits and is converted, then refused as one too large; "007" is accepted
  // as 7. Signs and blanks fail the digit test.
  static uint32_t arrayLength(const Attributes& attrs, const Draft& d) {
    std::string text = attrs.required("length");
    uint64_t length = 0;
    bool ok = !text.empty() && text.size() <= 10;
    for (char c : text) ok = ok && c >= '0' && c <= '9';
    if (ok) {
      for (char c : text) length = length * 10 + static_cast<uint64_t>(c - '0');
    }
    if (!ok || length < 1 || length > std::numeric_limits<uint32_t>::max()) {
      fail(HostError::kXmlAttribute, "invalid length " + quoted(text) + " of array " + d.name +
                                         " (a whole number from 1 to 4294967295)");
    }
    return static_cast<uint32_t>(length);
  }

  // <interface>: an optional UUID and the methods in index order.
  static void interface(pugi::xml_node node, const std::string& where, Draft& d) {
    Attributes attrs(node, {"name", "uuid"}, where);
    d.name = typeName(attrs, d);
    if (attrs.has("uuid")) {
      std::string text = attrs.optional("uuid");
      // The text is split at the first dash. A further dash ends up in the second half, where
      // parseHex64 refuses it as not being a digit or for the wrong length.
      size_t dash = text.find('-');
      if (dash == std::string::npos || !parseHex64(text.substr(0, dash), d.uuid.first) ||
          !parseHex64(text.substr(dash + 1), d.uuid.second)) {
        fail(HostError::kXmlAttribute, "invalid uuid " + quoted(text) + " of interface " + d.name +
                                           " (two halves of 16 hex digits: first-second)");
      }
      d.hasUUID = true;
    }
    // Method names must be unique within the interface, so overloads are refused. The position in
    // d.methods is the method's index, which makes the order of the elements part of the
    // definition.
    std::unordered_set<std::string> methodNames;
    forEachChild(node, "method", where,
                 [&](pugi::xml_node m) { d.methods.push_back(method(m, methodNames, d)); });
  }

  // <method name=".." returns="..">: its <param> children in order; returns Void by default.
  static Draft::Method method(pugi::xml_node node, std::unordered_set<std::string>& methodNames,
                              const Draft& d) {
    Attributes mattrs(node, {"name", "returns"}, "<method> of " + d.name);
    Draft::Method method;
    method.name = requiredName(mattrs, "method");
    checkUnique(methodNames, method.name, "method", d.name);
    std::string methodWhere = "method " + quoted(method.name);
    // The default applies only when the attribute is missing. An empty returns="" counts as
    // present and is refused by requiredRef.
    method.returns = {mattrs.has("returns") ? requiredRef(mattrs, "returns") : "ZOA.Void",
                      "return type of " + methodWhere};
    // A new set for each method, so two methods of one interface may both have a parameter "x".
    std::unordered_set<std::string> paramNames;
    forEachChild(node, "param", "<method name=" + quoted(method.name) + "> of " + d.name,
                 [&](pugi::xml_node p) {
                   method.parameters.push_back(parameter(p, method, paramNames, d));
                 });
    return method;
  }

  // <param name=".." type=".." dir="in|out|inout"/>; "in" by default.
  static Draft::Parameter parameter(pugi::xml_node node, const Draft::Method& method,
                                    std::unordered_set<std::string>& paramNames, const Draft& d) {
    Attributes pattrs(node, {"name", "type", "dir"},
                      "<param> of method " + quoted(method.name) + " of " + d.name);
    Draft::Parameter param;
    param.name = requiredName(pattrs, "parameter");
    // The longer label makes the error name the method as well, as in "Demo.IShape has two method
    // "draw" parameters named "x"".
    checkUnique(paramNames, param.name, ("method " + quoted(method.name) + " parameter").c_str(),
                d.name);
    std::string dir = pattrs.has("dir") ? pattrs.optional("dir") : "in";
    if (dir == "in") {
      param.direction = dir_in;
    } else if (dir == "out") {
      param.direction = dir_out;
    } else if (dir == "inout") {
      param.direction = dir_inout;
    } else {
      fail(HostError::kXmlAttribute,
           "invalid dir " + quoted(dir) + " of " + pattrs.where() + " (in, out or inout)");
    }
    param.type = {requiredRef(pattrs, "type"),
                  "parameter " + quoted(param.name) + " of method " + quoted(method.name)};
    return param;
  }

  // <native name=".." kind="..">: an opaque type of a kind that is not a ZOABinary value.
  static void native(pugi::xml_node node, const std::string& where, Draft& d) {
    Attributes attrs(node, {"name", "kind"}, where);
    d.name = typeName(attrs, d);
    std::string kind = attrs.required("kind");
    // Takes the place of the tk_null placeholder set in type(). A keyword of an ordinary value
    // kind, such as kind="int32", is found but fails the next test.
    d.kind = kindOfKeyword(kind);
    if (d.kind < 0 || !isNativeKind(d.kind)) {
      fail(HostError::kXmlAttribute,
           "invalid kind " + quoted(kind) + " of native type " + d.name +
               " (null, pointer, map, union, fixed, valuebox or native)");
    }
    requireNoChildren(node, where);
  }

  // The elements of the fixed kinds (<int32 name=".."/>, ...): a name and nothing else.
  static void builtIn(pugi::xml_node node, const std::string& where, Draft& d) {
    // Accepted in both modes at this stage; checkPermissions later decides whether the document
    // may define the type.
    Attributes attrs(node, {"name"}, where);
    d.name = typeName(attrs, d);
    requireNoChildren(node, where);
  }

  std::vector<Draft>& m_drafts;
};

// Syntax errors leave from the constructor, so a loader that exists has read its whole document.
// The mode is just stored for resolve.
TypeCodeLoader::TypeCodeLoader(const std::string& xml, Mode mode) : m_mode(mode) {
  Parser(m_drafts).parseDocument(xml);
}

// Defined in this file because destroying the drafts needs the complete Draft type, which is
// declared above.
TypeCodeLoader::~TypeCodeLoader() = default;

// One resolution of the parsed drafts against a cache.
class TypeCodeLoader::Resolver {
 public:
  Resolver(const std::vector<Draft>& drafts, Mode mode, const Lookup& cache)
      : m_drafts(drafts), m_mode(mode), m_cache(cache) {}

  // Meant to run once per Resolver, and the order matters. All type codes exist before any is
  // filled, so references may point forward or in circles. Twins of cached types are dropped
  // before the UUID check, which would otherwise report them as clashing with the cached ones.
  // Base chains are known to end before layouts are computed, because the layout of an exception
  // goes through its class chain.
  Outcome run() {
    indexDrafts();
    checkPermissions();
    createTypeCodes();
    for (size_t i = 0; i < m_drafts.size(); ++i) fillTypeCode(m_drafts[i], *m_created[i]);
    Outcome outcome = replaceIdenticalRedefinitions();
    checkUUIDs(outcome.created);
    for (const OwnedTypeCode& tc : outcome.created) checkBaseChain(*tc);
    // Only new type codes are entered. A type missing from this map is a published one, which
    // ensureLayout and valueLayout rely on.
    for (const OwnedTypeCode& tc : outcome.created) m_layoutState.emplace(tc.get(), Layout::pending);
    for (const OwnedTypeCode& tc : outcome.created) {
      std::vector<const ZOATypeCode_20_0*> path;
      ensureLayout(tc.get(), path);
    }
    for (const OwnedTypeCode& tc : outcome.created) {
      // Reached once every check has passed for the whole document, so a type code marked valid
      // has its links and its layout.
      tc->m_valid = true;
      tc->m_builtIn = m_mode == Mode::builtIn;
      tc->m_ownDefinition = tc->ownDefinitionText();
    }
    return outcome;
  }

 private:
  // A type is `visiting` while it is on the current path, and meeting it again in that state means
  // that it contains itself by value.
  enum class Layout { pending, visiting, done };

  void indexDrafts() {
    for (size_t i = 0; i < m_drafts.size(); ++i) {
      if (!m_local.emplace(m_drafts[i].name, i).second) {
        fail(HostError::kDuplicateName, m_drafts[i].name + " is defined twice in the document");
      }
    }
  }

  // Only the built-in set may introduce fixed kinds or a root exception; a user document
  // may still restate a built-in, which the identity check below then accepts or refuses.
  void checkPermissions() {
    if (m_mode == Mode::builtIn) return;
    for (const Draft& d : m_drafts) {
      // A restated built-in skips both tests: <int32 name="ZOA.Int32"/> gets past here in a user
      // document, while <int32 name="Demo.Count"/> finds no built-in of that name and fails.
      ZOATypeCode_20_0* existing = m_cache.byName(d.name);
      if (existing && existing->isBuiltIn()) continue;
      if (isFixedKind(d.kind)) {
        fail(HostError::kInvalidDefinition, "<" + d.element + "> types are built in; " + d.name +
                                                " cannot be defined as one");
      }
      if (d.kind == tk_exception && !d.hasBase) {
        fail(HostError::kXmlAttribute, elementLabel(d.element, d.name) +
                                           " needs a \"base\" attribute (ZOAException for a direct "
                                           "subclass of the root class)");
      }
    }
  }

  // Makes bare type codes with a kind and a name, in the order of the drafts, because m_local
  // holds one index that is used for both vectors.
  void createTypeCodes() {
    for (const Draft& d : m_drafts) m_created.emplace_back(new ZOATypeCode_20_0(d.kind, d.name));
  }

  // The document's own types come before cached ones of the same name. With `builtInOnly`, a user
  // document's drafts are passed over, so a user type "ZOA.Foo" cannot be reached by the short
  // form "Foo"; while the built-ins are being made, the drafts themselves are the built-ins and do
  // count.
  ZOATypeCode_20_0* findLocalOrCached(const std::string& name, bool builtInOnly) const {
    auto it = m_local.find(name);
    if (it != m_local.end() && (!builtInOnly || m_mode == Mode::builtIn)) {
      return m_created[it->second].get();
    }
    ZOATypeCode_20_0* cached = m_cache.byName(name);
    if (cached && (!builtInOnly || cached->isBuiltIn())) return cached;
    return nullptr;
  }

  // Tries the text as a full name, then with "ZOA." in front, then as an alias. "Int32" is found
  // in the second step as ZOA.Int32, and "String" in the third as ZOA.ZOAString. A type that is
  // really named "Int32" wins over the short form, because full names come first.
  ZOATypeCode_20_0* resolveRef(const Draft::Ref& ref, const Draft& owner) const {
    if (ZOATypeCode_20_0* t = findLocalOrCached(ref.text, false)) return t;
    if (ZOATypeCode_20_0* t = findLocalOrCached("ZOA." + ref.text, true)) return t;
    if (const char* alias = aliasTarget(ref.text)) {
      if (ZOATypeCode_20_0* t = findLocalOrCached(alias, true)) return t;
    }
    fail(HostError::kUnknownType, "unknown type " + quoted(ref.text) + " referenced by " + owner.name +
                                      " (" + ref.where + ")");
  }

  // Void is only a method's return type.
  ZOATypeCode_20_0* resolveValueRef(const Draft::Ref& ref, const Draft& owner) const {
    ZOATypeCode_20_0* t = resolveRef(ref, owner);
    if (t->getKind() == tk_void) {
      fail(HostError::kInvalidDefinition, owner.name + ": " + ref.where + " cannot be of type " +
                                              t->getName() + " (Void is only a return type)");
    }
    return t;
  }

  // Members, element types and parameters go through resolveValueRef, which refuses Void; return
  // types go through resolveRef, which lets it pass. Type codes that are referred to may still be
  // unfilled, so little beyond their name and kind can be relied on here.
  void fillTypeCode(const Draft& d, ZOATypeCode_20_0& tc) const {
    for (const Draft::Member& m : d.members) tc.m_members.push_back({m.name, resolveValueRef(m.type, d)});
    tc.m_enumMembers = d.enumMembers;
    if (d.kind == tk_sequence || d.kind == tk_vector || d.kind == tk_array) {
      tc.m_content = resolveValueRef(d.content, d);
    }
    tc.m_arrayLength = d.arrayLength;
    if (d.hasBase) {
      tc.m_base = resolveRef(d.base, d);
      // Tests the kind of the direct base alone. A class that is its own base, directly or through
      // others, passes here and is caught by checkBaseChain.
      if (tc.m_base->getKind() != tk_exception) {
        fail(HostError::kInvalidDefinition,
             d.name + ": base " + tc.m_base->getName() + " is not an exception class");
      }
    }
    for (const Draft::Method& m : d.methods) {
      ZOATypeCode_20_0::Method method;
      method.name = m.name;
      method.returnType = resolveRef(m.returns, d);
      for (const Draft::Parameter& p : m.parameters) {
        method.parameters.push_back({p.name, p.direction, resolveValueRef(p.type, d)});
      }
      tc.m_methods.push_back(std::move(method));
    }
    // Without a given UUID the name alone decides it, so a type does not need to state one to keep
    // the same identity from load to load.
    tc.m_uuid = d.hasUUID ? d.uuid : genUUID_20_0(d.name);
  }

  // A type that is cached already with the same canonical text is the cached one; every
  // reference to its new twin is redirected there and the twin is dropped.
  Outcome replaceIdenticalRedefinitions() {
    // Maps each new twin to the cached type code that takes its place. If Demo.Point is cached and
    // the document restates it beside a new Demo.Line that uses it, the twin of Demo.Point is
    // entered here and Demo.Line is later pointed at the cached one.
    std::unordered_map<const ZOATypeCode_20_0*, ZOATypeCode_20_0*> replaced;
    for (const OwnedTypeCode& tc : m_created) {
      ZOATypeCode_20_0* existing = m_cache.byName(tc->getName());
      if (!existing) continue;
      std::string mine = tc->ownDefinitionText();
      std::string theirs = existing->ownDefinitionText();
      if (mine == theirs) {
        replaced.emplace(tc.get(), existing);
      } else if (existing->isBuiltIn()) {
        fail(HostError::kConflictingDefinition, "built-in type " + tc->getName() +
                                                    " cannot be redefined (it is " + theirs + ")");
      } else {
        fail(HostError::kConflictingDefinition, "conflicting redefinition of " + tc->getName() +
                                                    ": cached " + theirs + ", new " + mine);
      }
    }
    // A null pointer is not a key of the map, so links that a type does not use stay null.
    auto redirect = [&](ZOATypeCode_20_0*& p) {
      auto it = replaced.find(p);
      if (it != replaced.end()) p = it->second;
    };
    // `defined` gets one entry per draft in document order, with the cached type standing in for a
    // twin. `created` gets the new type codes alone and owns them.
    Outcome outcome;
    for (OwnedTypeCode& tc : m_created) {
      auto it = replaced.find(tc.get());
      if (it != replaced.end()) {
        outcome.defined.push_back(it->second);
        continue;
      }
      for (ZOATypeCode_20_0::Member& m : tc->m_members) redirect(m.type);
      redirect(tc->m_content);
      redirect(tc->m_base);
      for (ZOATypeCode_20_0::Method& m : tc->m_methods) {
        redirect(m.returnType);
        for (ZOATypeCode_20_0::Parameter& p : m.parameters) redirect(p.type);
      }
      outcome.defined.push_back(tc.get());
    }
    // Drop the twins only now: `replaced` is keyed by their addresses.
    for (OwnedTypeCode& tc : m_created) {
      if (replaced.count(tc.get()) == 0) outcome.created.push_back(std::move(tc));
    }
    // Deletes the twins, which are still owned here; no type code that is kept points to them
    // after the redirection. The indexes in m_local are useless from now on, so no reference may
    // be resolved after this step.
    m_created.clear();
    return outcome;
  }

  static std::string uuidText(const ZOAUUID& u) {
    // Two groups of 16 digits, a dash and the terminator need 34 bytes. The result has the same
    // form as the "uuid" attribute, so it can be compared with the document directly.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx-%016llx", static_cast<unsigned long long>(u.first),
                  static_cast<unsigned long long>(u.second));
    return buf;
  }

  // Looks for a clash with the cache first, then among the new types. Restated types are no longer
  // in `created`, so a UUID found in the cache belongs to a type with another name.
  void checkUUIDs(const std::vector<OwnedTypeCode>& created) const {
    std::unordered_map<ZOAUUID, const ZOATypeCode_20_0*, ZOAUUIDHash> mine;
    for (const OwnedTypeCode& tc : created) {
      const ZOATypeCode_20_0* other = m_cache.byUUID(tc->getUUID());
      auto inserted = mine.emplace(tc->getUUID(), tc.get());
      if (!other && !inserted.second) other = inserted.first->second;
      if (other) {
        fail(HostError::kUUIDConflict, "UUID " + uuidText(tc->getUUID()) + " of " + tc->getName() +
                                           " is already used by " + other->getName());
      }
    }
  }

  static void checkBaseChain(const ZOATypeCode_20_0& tc) {
    // Counts the classes and detects a repeat at once. If Demo.A has base Demo.B and Demo.B has
    // base Demo.A, the walk meets Demo.A a second time and reports "Demo.A -> Demo.B -> Demo.A".
    // Cached base classes are walked too, so the limit covers the whole chain; exactly kMaxDepth
    // classes are still accepted.
    std::unordered_set<const ZOATypeCode_20_0*> seen;
    std::string chain = tc.getName();
    for (const ZOATypeCode_20_0* c = &tc; c; c = c->m_base) {
      if (!seen.insert(c).second) {
        fail(HostError::kByValueCycle, "the base class chain of " + tc.getName() + " is cyclic (" +
                                           chain + ")");
      }
      if (seen.size() > kMaxDepth) {
        fail(HostError::kLimitExceeded, "the base class chain of " + tc.getName() + " is longer than " +
                                            std::to_string(kMaxDepth) + " classes");
      }
      if (c->m_base) chain += " -> " + c->m_base->getName();
    }
  }

  // Published type codes have their layout already; only new ones are computed, depth
  // first, so that a structure knows its members' sizes. A new type met again while it is
  // being computed contains itself by value.
  void ensureLayout(ZOATypeCode_20_0* tc, std::vector<const ZOATypeCode_20_0*>& path) {
    auto it = m_layoutState.find(tc);
    if (it == m_layoutState.end() || it->second == Layout::done) return;
    if (it->second == Layout::visiting) {
      std::string cycle;
      bool inCycle = false;
      // Leaves out the types on the path before the first appearance of `tc`, which lead to the
      // cycle without being part of it. With the path Outer, A, B and A met again, the text is "A
      // -> B -> A".
      for (const ZOATypeCode_20_0* p : path) {
        inCycle = inCycle || p == tc;
        if (inCycle) cycle += p->getName() + " -> ";
      }
      fail(HostError::kByValueCycle,
           tc->getName() + " contains itself by value (" + cycle + tc->getName() + ")");
    }
    // Bounds the recursion through computeLayout, so a deeply nested document ends in an error and
    // does not use up the stack.
    if (path.size() >= kMaxDepth) {
      fail(HostError::kLimitExceeded, tc->getName() + " nests types by value deeper than " +
                                          std::to_string(kMaxDepth) + " levels");
    }
    // Marked before the members are looked at, because they may lead back to this type.
    it->second = Layout::visiting;
    path.push_back(tc);
    computeLayout(*tc, path);
    path.pop_back();
    m_layoutState[tc] = Layout::done;
  }

  // Size and alignment of a value of type t inside another value. Only structures and
  // arrays depend on other types; every other kind (exceptions too: their value is the
  // fixed record) is known at once, which is what lets cycles run through them.
  const ZOABinaryBridgeData& valueLayout(ZOATypeCode_20_0* t, std::vector<const ZOATypeCode_20_0*>& path) {
    if (t->getKind() == tk_structure || t->getKind() == tk_array) {
      ensureLayout(t, path);
    } else if (m_layoutState.count(t) != 0) {
      fixedLayout(t->getKind(), t->m_bridgeData.size, t->m_bridgeData.alignment);
    }
    return t->m_bridgeData;
  }

  // Lays members out one after another, each at the next multiple of its alignment;
  // returns the unpadded end and raises the running maximum alignment.
  uint64_t layMembers(const std::vector<ZOATypeCode_20_0::Member>& members, uint64_t offset,
                      uint32_t& maxAlignment, const ZOATypeCode_20_0& owner,
                      std::vector<const ZOATypeCode_20_0*>& path) {
    for (const ZOATypeCode_20_0::Member& m : members) {
      const ZOABinaryBridgeData& bd = valueLayout(m.type, path);
      // The sum is kept in 64 bits and may pass the 32-bit limit after the last member; the
      // alignUp on the next member, or the caller's final one, then fails.
      offset = alignUp(offset, bd.alignment, owner.getName()) + uint64_t{bd.size};
      if (bd.alignment > maxAlignment) maxAlignment = bd.alignment;
    }
    return offset;
  }

  void computeLayout(ZOATypeCode_20_0& tc, std::vector<const ZOATypeCode_20_0*>& path) {
    ZOABinaryBridgeData& bd = tc.m_bridgeData;
    // Starts from size 0 and alignment 1, which is also what a structure without members ends up
    // with.
    bd = {0, 1, 0, 0};
    if (fixedLayout(tc.getKind(), bd.size, bd.alignment)) {
      if (tc.getKind() == tk_exception) {
        uint32_t maxAlignment = 1;
        uint64_t end = 0;
        // One offset runs on through the members of all classes in the chain, without padding from
        // one class to the next; the end is padded once for the whole. ZOASystemException adds a
        // single Int32 to a root class without members, which gives 4 bytes of class data.
        for (const ZOATypeCode_20_0* c : tc.getClassChain()) {
          end = layMembers(c->m_members, end, maxAlignment, tc, path);
        }
        bd.classDataSize = alignUp(end, maxAlignment, tc.getName() + " class data");
      }
      return;
    }
    if (tc.getKind() == tk_structure) {
      uint32_t maxAlignment = 1;
      uint64_t end = layMembers(tc.m_members, 0, maxAlignment, tc, path);
      // The end is padded so that values laid back to back stay aligned. Members Int8, Int32 and
      // Int16 start at 0, 4 and 8 and end at 10; with a largest alignment of 4, the size becomes
      // 12.
      bd.size = alignUp(end, maxAlignment, tc.getName());
      bd.alignment = maxAlignment;
      return;
    }
    // Array.
    const ZOABinaryBridgeData& element = valueLayout(tc.m_content, path);
    // Element sizes are already multiples of their alignment, so no padding is needed: three
    // elements of 12 bytes take 36. The alignment of 1 leaves the product as it is and applies the
    // size limit alone; 300000000 strings of 16 bytes come to 4800000000 and are refused. Two
    // 32-bit factors cannot overflow the 64-bit product.
    bd.size = alignUp(uint64_t{element.size} * tc.m_arrayLength, 1, tc.getName());
    bd.alignment = element.alignment;
  }

  const std::vector<Draft>& m_drafts;
  // In builtIn mode, fixed kinds and a root exception may be defined, short names may resolve to
  // drafts, and the results are marked as built in.
  Mode m_mode;
  const Lookup& m_cache;
  std::unordered_map<std::string, size_t> m_local;  // draft index by name
  // Owns the type codes while the load can still fail, so an error at any step before they are
  // handed over deletes them all.
  std::vector<OwnedTypeCode> m_created;             // parallel to m_drafts until replaced
  std::unordered_map<const ZOATypeCode_20_0*, Layout> m_layoutState;
};

// Each call makes new type codes from the unchanged drafts, with a Resolver of its own because
// run() uses up its state.
TypeCodeLoader::Outcome TypeCodeLoader::resolve(const Lookup& cache) {
  return Resolver(m_drafts, m_mode, cache).run();
}

}  // namespace ZOA
