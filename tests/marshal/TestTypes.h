/*
 * Declares as XML the types that the typed marshal tests look up by name, and loads them at most
 * once per process. Fixtures derived from TypedMarshalTest inherit its suite setup, which calls
 * ensureTestTypes, so lookups by name work by the time a test body runs. Code that runs outside
 * such a fixture has to call ensureTestTypes itself before it asks for one of these types.
 */
#pragma once
// The types the marshal tests convert, loaded once into the host's type-code cache.
#include <mutex>

#include "MarshalFixture.h"

namespace marshal_test {

// Tests depend on the exact lengths here, so a changed length also changes expected messages.
// T.Real64x100 takes 100 x 8 = 800 bytes, and T.BigUStrings takes 65536 x 64 = 4194304 bytes, so
// 1024 of the latter just pass the 32-bit range. A type is declared above the types that refer to
// it.
inline const char* testTypesXml() {
  return R"(<types>
  <struct name="T.Pair"><member name="a" type="ZOA.Int8"/><member name="b" type="ZOA.Int32"/></struct>
  <sequence name="T.PairSeq" of="T.Pair"/>
  <sequence name="T.Int32Seq" of="ZOA.Int32"/>
  <sequence name="T.Real64Seq" of="ZOA.Real64"/>
  <sequence name="T.Int8Seq" of="ZOA.Int8"/>
  <sequence name="T.BoolSeq" of="ZOA.Bool"/>
  <sequence name="T.WCharSeq" of="ZOA.WChar"/>
  <sequence name="T.StringSeq" of="ZOA.ZOAString"/>
  <sequence name="T.UStringSeq" of="ZOA.UString"/>
  <vector name="T.Int16Vec" of="ZOA.Int16"/>
  <array name="T.Real64x4" of="ZOA.Real64" length="4"/>
  <array name="T.Real64x100" of="ZOA.Real64" length="100"/>
  <array name="T.Int8x4" of="ZOA.Int8" length="4"/>
  <array name="T.StringX3" of="ZOA.ZOAString" length="3"/>
  <array name="T.BigUStrings" of="ZOA.UString" length="65536"/>
  <sequence name="T.BigUStringsSeq" of="T.BigUStrings"/>
  <enum name="T.Colour"><member name="red"/><member name="green"/><member name="blue"/></enum>
  <sequence name="T.ColourSeq" of="T.Colour"/>
  <struct name="T.Mixed">
    <member name="a" type="ZOA.Int8"/><member name="b" type="ZOA.Int32"/>
    <member name="c" type="ZOA.Real64"/><member name="d" type="ZOA.ZOAString"/>
  </struct>
  <sequence name="T.MixedSeq" of="T.Mixed"/>
  <struct name="T.Holder">
    <member name="tag" type="ZOA.Int16"/><member name="value" type="ZOA.Any"/>
    <member name="names" type="T.StringSeq"/>
  </struct>
  <sequence name="T.HolderSeq" of="T.Holder"/>
  <struct name="T.Everything">
    <member name="i8" type="ZOA.Int8"/><member name="u8" type="ZOA.UInt8"/>
    <member name="i16" type="ZOA.Int16"/><member name="u16" type="ZOA.UInt16"/>
    <member name="i32" type="ZOA.Int32"/><member name="u32" type="ZOA.UInt32"/>
    <member name="i64" type="ZOA.Int64"/><member name="u64" type="ZOA.UInt64"/>
    <member name="r32" type="ZOA.Real32"/><member name="r64" type="ZOA.Real64"/>
    <member name="ch" type="ZOA.Char"/><member name="str" type="ZOA.ZOAString"/>
    <member name="wch" type="ZOA.WChar"/><member name="wstr" type="ZOA.WString"/>
    <member name="flag" type="ZOA.Bool"/><member name="any" type="ZOA.Any"/>
    <member name="tc" type="ZOA.ZOATypeCode"/><member name="uch" type="ZOA.UChar"/>
    <member name="ustr" type="ZOA.UString"/><member name="vec" type="T.Int16Vec"/>
    <member name="seq" type="T.PairSeq"/><member name="colour" type="T.Colour"/>
    <member name="pair" type="T.Pair"/><member name="arr" type="T.Int8x4"/>
    <member name="result" type="ZOA.ZOAResult"/>
  </struct>
  <native name="T.Null" kind="null"/>
  <native name="T.Pointer" kind="pointer"/>
  <native name="T.Map" kind="map"/>
  <native name="T.Union" kind="union"/>
  <struct name="T.WithNull"><member name="a" type="ZOA.Int32"/><member name="n" type="T.Null"/></struct>
  <struct name="T.WithPointer"><member name="n" type="T.Pointer"/></struct>
  <struct name="T.WithMap"><member name="n" type="T.Map"/></struct>
  <struct name="T.WithUnion"><member name="n" type="T.Union"/></struct>
  <exception name="T.B" base="ZOA.ZOAException"><member name="code" type="ZOA.Int32"/></exception>
  <exception name="T.C" base="T.B">
    <member name="flag" type="ZOA.Int8"/><member name="detail" type="ZOA.ZOAString"/>
  </exception>
</types>)";
}

inline void ensureTestTypes() {
  // A static local of an inline function is one object for the whole program, so test files that
  // include this header share the flag and the XML is loaded once between them. If loadTypes
  // throws, call_once leaves the flag unset and the next caller tries again.
  static std::once_flag once;
  std::call_once(once, [] { loadTypes(testTypesXml()); });
}

class TypedMarshalTest : public MarshalTest {
 protected:
  // GoogleTest calls this before the first test of each suite, so several suites in one run reach
  // it. A derived fixture that declares its own SetUpTestSuite hides this one and must call it.
  static void SetUpTestSuite() { ensureTestTypes(); }
};

}  // namespace marshal_test
