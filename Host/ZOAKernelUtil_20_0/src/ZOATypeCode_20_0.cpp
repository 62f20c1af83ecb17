/*
 * Answers questions about a type code and writes its definition back as XML. The accessors read
 * the member, base and method tables and raise a system exception for a bad index instead of
 * returning a default. The XML side builds a pugixml tree, one element per type, and prints it
 * without whitespace. A self-contained definition also walks the graph of referenced types, so
 * that a document carries every type it needs except the built-in ones.
 */
#include "ZOA/ZOATypeCode_20_0.h"

#include <pugixml.hpp>

#include <cstdio>
#include <sstream>
#include <unordered_set>

#include "ZOA/HostErrorCodes.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

namespace {

// The noun is passed in the singular and gets an s for the total, as in "Foo: member index 5 out
// of range (3 members)". It always throws, so callers can index right after the check.
[[noreturn]] void outOfRange(const ZOATypeCode_20_0& tc, const char* what, uint32_t index, size_t count) {
  raiseSystemException(HostError::kIndexOutOfRange,
                       tc.getName() + ": " + what + " index " + std::to_string(index) +
                           " out of range (" + std::to_string(count) + " " + what + "s)");
}

// Both halves are zero-padded to 16 digits, so 1 and 0xab give 0000000000000001-00000000000000ab.
// That is 33 characters plus the terminator, which fits the buffer.
std::string uuidAttribute(const ZOAUUID& u) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx-%016llx", static_cast<unsigned long long>(u.first),
                static_cast<unsigned long long>(u.second));
  return buf;
}

// Members are written in declaration order, which is therefore part of the text that equal
// definitions share.
void appendMembers(const ZOATypeCode_20_0& tc, pugi::xml_node element) {
  for (const ZOATypeCode_20_0::Member& m : tc.members()) {
    pugi::xml_node member = element.append_child("member");
    member.append_attribute("name") = m.name.c_str();
    member.append_attribute("type") = m.type->getName().c_str();
  }
}

// The canonical element of one type: full names everywhere, every defaultable attribute
// written out, so that equal definitions give equal text.
void appendDefinition(const ZOATypeCode_20_0& tc, pugi::xml_node parent) {
  // Adds the name first, so the attribute order is the same for each kind of element.
  auto element = [&](const char* keyword) {
    pugi::xml_node e = parent.append_child(keyword);
    e.append_attribute("name") = tc.getName().c_str();
    return e;
  };
  switch (static_cast<TypeKind>(tc.getKind())) {
    case tk_structure:
      appendMembers(tc, element("struct"));
      return;
    case tk_exception: {
      pugi::xml_node e = element("exception");
      // The attribute is left out for an exception without a base, which is how a root is told
      // apart.
      if (ZOATypeCode_20_0* base = tc.getBaseType()) e.append_attribute("base") = base->getName().c_str();
      appendMembers(tc, e);
      return;
    }
    case tk_enum: {
      pugi::xml_node e = element("enum");
      for (uint32_t i = 0; i < tc.getEnumMemberCount(); ++i) {
        e.append_child("member").append_attribute("name") = tc.getEnumMemberName(i).c_str();
      }
      return;
    }
    case tk_sequence:
    case tk_vector:
    case tk_array: {
      // The kind's name serves as the element keyword here, so renaming an entry in the kind table
      // changes the XML.
      pugi::xml_node e = element(typeKindName(tc.getKind()));
      e.append_attribute("of") = tc.getContentType()->getName().c_str();
      if (tc.getKind() == tk_array) e.append_attribute("length") = tc.getArrayLength();
      return;
    }
    case tk_interface: {
      pugi::xml_node e = element("interface");
      e.append_attribute("uuid") = uuidAttribute(tc.getUUID()).c_str();
      for (const ZOATypeCode_20_0::Method& m : tc.methods()) {
        pugi::xml_node method = e.append_child("method");
        method.append_attribute("name") = m.name.c_str();
        method.append_attribute("returns") = m.returnType->getName().c_str();
        for (const ZOATypeCode_20_0::Parameter& p : m.parameters) {
          pugi::xml_node param = method.append_child("param");
          param.append_attribute("name") = p.name.c_str();
          param.append_attribute("type") = p.type->getName().c_str();
          // Any direction other than out and inout is written as in.
          param.append_attribute("dir") =
              p.direction == dir_out ? "out" : p.direction == dir_inout ? "inout" : "in";
        }
      }
      return;
    }
    // These kinds share one element and differ only in its kind attribute.
    case tk_null:
    case tk_pointer:
    case tk_map:
    case tk_union:
    case tk_fixed:
    case tk_valuebox:
    case tk_native:
      element("native").append_attribute("kind") = typeKindName(tc.getKind());
      return;
    // For these kinds the keyword and the name are the whole definition.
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
      element(typeKindName(tc.getKind()));
      return;
  }
  // Each case above returns, so only a kind value without a case gets here.
  raiseSystemException(HostError::kInvalidDefinition,
                       tc.getName() + ": kind " + std::to_string(tc.getKind()) + " has no XML form");
}

// Every type that tc's definition names.
std::vector<const ZOATypeCode_20_0*> referencedTypes(const ZOATypeCode_20_0& tc) {
  // The list may repeat a type, for example for two members of the same type; the walk in
  // getXMLDefinition drops repeats through its seen set.
  std::vector<const ZOATypeCode_20_0*> refs;
  for (const ZOATypeCode_20_0::Member& m : tc.members()) refs.push_back(m.type);
  if (tc.getContentType()) refs.push_back(tc.getContentType());
  if (tc.getBaseType()) refs.push_back(tc.getBaseType());
  for (const ZOATypeCode_20_0::Method& m : tc.methods()) {
    refs.push_back(m.returnType);
    for (const ZOATypeCode_20_0::Parameter& p : m.parameters) refs.push_back(p.type);
  }
  return refs;
}

// Raw output has no indentation or line breaks, so equal trees print as equal text.
std::string serialize(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

}  // namespace

std::string ZOATypeCode_20_0::getXMLDefinition(bool selfContained) const {
  pugi::xml_document doc;
  pugi::xml_node types = doc.append_child("types");
  if (!selfContained) {
    appendDefinition(*this, types);
    return serialize(doc);
  }
  // Depth first, each type after everything it names (cycles through sequences and
  // interfaces are cut where they close; the loader accepts forward references anyway).
  // Iterative, because the graph comes from definitions that peers may send.
  struct Frame {
    const ZOATypeCode_20_0* tc;
    std::vector<const ZOATypeCode_20_0*> refs;
    size_t next;
  };
  // Starting with this type in the set keeps a type that refers back to itself from being written
  // twice.
  std::unordered_set<const ZOATypeCode_20_0*> seen{this};
  std::vector<Frame> stack;
  stack.push_back({this, referencedTypes(*this), 0});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.refs.size()) {
      // The index moves on before the push below, because growing the stack may move the frames
      // and leave top dangling. For the same reason top is not touched after the push.
      const ZOATypeCode_20_0* ref = top.refs[top.next++];
      if (!ref->isBuiltIn() && seen.insert(ref).second) stack.push_back({ref, referencedTypes(*ref), 0});
      continue;
    }
    // All references are done, so the type can follow them. For a structure N holding a sequence S
    // of N, S finds N already seen and is written first, then N.
    appendDefinition(*top.tc, types);
    stack.pop_back();
  }
  return serialize(doc);
}

// Prefers the stored text and rebuilds it only when none was kept. The result is the bare element,
// without the surrounding types element.
std::string ZOATypeCode_20_0::ownDefinitionText() const {
  if (!m_ownDefinition.empty()) return m_ownDefinition;
  pugi::xml_document doc;
  appendDefinition(*this, doc);
  return serialize(doc.first_child());
}

// Enumeration members live in a list of their own, so the three member accessors branch on the
// kind first.
uint32_t ZOATypeCode_20_0::getMemberCount() const {
  if (m_kind == tk_enum) return getEnumMemberCount();
  return static_cast<uint32_t>(m_members.size());
}

// Enumeration members have names but no type: a valid index gives null, which callers must expect,
// while a bad one still raises.
ZOATypeCode_20_0* ZOATypeCode_20_0::getMemberType(uint32_t index) const {
  if (m_kind == tk_enum) {
    if (index >= m_enumMembers.size()) outOfRange(*this, "member", index, m_enumMembers.size());
    return nullptr;
  }
  if (index >= m_members.size()) outOfRange(*this, "member", index, m_members.size());
  return m_members[index].type;
}

const std::string& ZOATypeCode_20_0::getMemberName(uint32_t index) const {
  if (m_kind == tk_enum) return getEnumMemberName(index);
  if (index >= m_members.size()) outOfRange(*this, "member", index, m_members.size());
  return m_members[index].name;
}

// Level 0 is the direct base. For C derived from B derived from A, level 0 gives B, level 1 gives
// A, and level 2 or more gives null rather than an error.
ZOATypeCode_20_0* ZOATypeCode_20_0::getBaseType(uint32_t level) const {
  ZOATypeCode_20_0* base = m_base;
  for (uint32_t i = 0; i < level && base; ++i) base = base->m_base;
  return base;
}

std::vector<const ZOATypeCode_20_0*> ZOATypeCode_20_0::getClassChain() const {
  // The root is the one class without a base; it contributes no members. Base chains are
  // finite: the loader refuses cyclic ones before anything walks them.
  std::vector<const ZOATypeCode_20_0*> chain;
  if (m_kind != tk_exception) return chain;
  // The walk stops before the class without a base and collects from the most derived upwards; the
  // reversal puts bases first. For C over B over the root the result is B, C, and for the root
  // itself it is empty.
  for (const ZOATypeCode_20_0* c = this; c->m_base; c = c->m_base) chain.push_back(c);
  return {chain.rbegin(), chain.rend()};
}

const std::string& ZOATypeCode_20_0::getEnumMemberName(uint32_t index) const {
  if (index >= m_enumMembers.size()) outOfRange(*this, "enumeration member", index, m_enumMembers.size());
  return m_enumMembers[index];
}

// The reference points into this type code's own table, so it must not outlive the type code.
const std::string& ZOATypeCode_20_0::getMethodName(uint32_t method) const {
  if (method >= m_methods.size()) outOfRange(*this, "method", method, m_methods.size());
  return m_methods[method].name;
}

ZOATypeCode_20_0* ZOATypeCode_20_0::getMethodReturnType(uint32_t method) const {
  if (method >= m_methods.size()) outOfRange(*this, "method", method, m_methods.size());
  return m_methods[method].returnType;
}

uint32_t ZOATypeCode_20_0::getParameterCount(uint32_t method) const {
  if (method >= m_methods.size()) outOfRange(*this, "method", method, m_methods.size());
  return static_cast<uint32_t>(m_methods[method].parameters.size());
}

namespace {
// The method index is checked first, since the parameter limit depends on the method. The three
// parameter accessors below share this check.
const ZOATypeCode_20_0::Parameter& parameterAt(const ZOATypeCode_20_0& tc, uint32_t method, uint32_t param) {
  if (method >= tc.methods().size()) outOfRange(tc, "method", method, tc.methods().size());
  const ZOATypeCode_20_0::Method& m = tc.methods()[method];
  if (param >= m.parameters.size()) {
    raiseSystemException(HostError::kIndexOutOfRange,
                         tc.getName() + ": parameter index " + std::to_string(param) + " of method " +
                             m.name + " out of range (" + std::to_string(m.parameters.size()) +
                             " parameters)");
  }
  return m.parameters[param];
}
}  // namespace

int32_t ZOATypeCode_20_0::getParameterDirection(uint32_t method, uint32_t param) const {
  return parameterAt(*this, method, param).direction;
}

ZOATypeCode_20_0* ZOATypeCode_20_0::getParameterType(uint32_t method, uint32_t param) const {
  return parameterAt(*this, method, param).type;
}

const std::string& ZOATypeCode_20_0::getParameterName(uint32_t method, uint32_t param) const {
  return parameterAt(*this, method, param).name;
}

// Compares exact names in declaration order and returns the first match. A missing name gives -1,
// which must be tested before the result is used as an unsigned method index.
int32_t ZOATypeCode_20_0::findMethod(const std::string& name) const {
  for (size_t i = 0; i < m_methods.size(); ++i) {
    if (m_methods[i].name == name) return static_cast<int32_t>(i);
  }
  return -1;
}

}  // namespace ZOA
