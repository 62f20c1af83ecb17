/*
 * Builds the process-wide set of built-in type codes by passing an embedded XML document through
 * TypeCodeLoader in builtIn mode, then indexes the result by kind and by a few fixed names. The
 * first call of instance() does all the work; later calls return the same object. m_types owns the
 * type codes and the other fields point into it, so the pointers handed out stay valid because
 * NoDestructor keeps the object alive until the process ends.
 */
#include "BuiltInTypes.h"

#include <cstdio>
#include <cstdlib>

#include "NoDestructor.h"
#include "TypeCodeLoader.h"

namespace ZOA {

namespace {

// The host interfaces carry their fixed identifiers; every other built-in gets the
// name-based UUID of its name.
const char kBootstrap[] = R"(<types>
  <int8 name="ZOA.Int8"/>
  <uint8 name="ZOA.UInt8"/>
  <int16 name="ZOA.Int16"/>
  <uint16 name="ZOA.UInt16"/>
  <int32 name="ZOA.Int32"/>
  <uint32 name="ZOA.UInt32"/>
  <int64 name="ZOA.Int64"/>
  <uint64 name="ZOA.UInt64"/>
  <real32 name="ZOA.Real32"/>
  <real64 name="ZOA.Real64"/>
  <char name="ZOA.Char"/>
  <string name="ZOA.ZOAString"/>
  <wchar name="ZOA.WChar"/>
  <wstring name="ZOA.WString"/>
  <bool name="ZOA.Bool"/>
  <any name="ZOA.Any"/>
  <typecode name="ZOA.ZOATypeCode"/>
  <void name="ZOA.Void"/>
  <uchar name="ZOA.UChar"/>
  <ustring name="ZOA.UString"/>
  <result name="ZOA.ZOAResult"/>
  <sequence name="ZOA.ZOAAnySequence" of="ZOA.Any"/>
  <exception name="ZOA.ZOAException"/>
  <exception name="ZOA.ZOASystemException" base="ZOA.ZOAException">
    <member name="code" type="ZOA.Int32"/>
  </exception>
  <interface name="ZOA.ZOAIService" uuid="2f3e0c2315203494-97dd8c68fad5821e"/>
  <interface name="ZOA.Framework.ZOAIKernelAccess" uuid="ecb4a4be37ba3bf0-9a5888f52da66b33"/>
  <interface name="ZOA.Framework.Logger.ZOAILogger" uuid="9ec44d40cee83057-8c6b5947e1afdded"/>
  <interface name="ZOA.Framework.Remoting.ZOAIGeneralRemotingRemote" uuid="4b403ac89d8a33f3-9ef072db9e1ff323"/>
  <interface name="ZOA.Framework.Remoting.ZOAIEnvironmentRegistry" uuid="931b9c46328134c6-a926f890be1dacdc"/>
  <interface name="ZOA.Framework.Remoting.ZOAIGeneralRemoting" uuid="98e43e74f54b3a42-9fbf04e18b66453f"/>
  <interface name="ZOA.Framework.Remoting.ZOAIKernelListener" uuid="bd8961363ca339b2-acb4ad984f07b04f"/>
  <interface name="ZOA.Framework.ZOAISecurityManager" uuid="5f5df2c021d8330b-a8e32599df00fdf3"/>
  <interface name="ZOA.Framework.ZOAIServiceProvider" uuid="75411b72e6683d45-96ec37fdc7862eec"/>
  <interface name="ZOA.Framework.ZOAIMsgTableManager" uuid="c64a6c8920a63649-996a241eaf404f27"/>
</types>)";

// There is no earlier cache to consult while the built-ins are made, so each lookup misses and a
// reference can resolve only to a type of the bootstrap document itself.
class NoTypes : public TypeCodeLoader::Lookup {
 public:
  ZOATypeCode_20_0* byName(const std::string&) const override { return nullptr; }
  ZOATypeCode_20_0* byUUID(const ZOAUUID&) const override { return nullptr; }
};

}  // namespace

const BuiltInTypes& BuiltInTypes::instance() {
  static NoDestructor<BuiltInTypes> types;
  return types.get();
}

BuiltInTypes::BuiltInTypes() {
  TypeCodeLoader loader(kBootstrap, TypeCodeLoader::Mode::builtIn);
  m_types = loader.resolve(NoTypes()).created;
  for (const OwnedTypeCode& tc : m_types) {
    int32_t kind = tc->getKind();
    // A kind outside this test keeps a null entry in m_byKind, so byKind returns null for it even
    // where built-in types of that kind exist.
    bool fixed = (kind >= tk_int8 && kind <= tk_void) || kind == tk_uchar || kind == tk_ustring;
    if (fixed) m_byKind[static_cast<size_t>(kind)] = tc.get();
  }
  m_string = byName("ZOA.ZOAString");
  m_typeCode = byName("ZOA.ZOATypeCode");
  m_anySequence = byName("ZOA.ZOAAnySequence");
  m_result = byName("ZOA.ZOAResult");
  m_exception = byName("ZOA.ZOAException");
  m_systemException = byName("ZOA.ZOASystemException");
  // The accessors return these six without a null check, so a renamed bootstrap entry has to stop
  // the process here.
  if (!m_string || !m_typeCode || !m_anySequence || !m_result || !m_exception || !m_systemException) {
    std::fprintf(stderr, "ZOAKernelUtil: the built-in type set is incomplete\n");
    std::abort();
  }
}

// A linear scan is enough for this small set, and names are unique because the loader refuses two
// definitions of one name in a document.
ZOATypeCode_20_0* BuiltInTypes::byName(const std::string& name) const {
  for (const OwnedTypeCode& tc : m_types) {
    if (tc->getName() == name) return tc.get();
  }
  return nullptr;
}

ZOATypeCode_20_0* BuiltInTypes::byKind(int32_t kind) const {
  // The range is tested before the cast, since -1 as a size_t would index far outside the array.
  if (kind < 0 || kind >= kTypeKindCount) return nullptr;
  return m_byKind[static_cast<size_t>(kind)];
}

}  // namespace ZOA
