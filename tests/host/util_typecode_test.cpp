/*
 * Checks the layout numbers that type codes carry as bridge data, plus the kind names and the
 * reference count behind TypeCodeRef. Built-in types are looked up in the process-wide cache by
 * name, while defined types are first loaded from XML into an isolated cache and then looked up
 * there. Expected values stand in tables, and the layout tests compare them row by row under a
 * trace that names the type.
 */
#include "ZOA/ZOATypeCode_20_0.h"

#include <gtest/gtest.h>

#include "ZOA/TypeCodeCache.h"

namespace ZOA {
namespace {

struct Layout {
  const char* type;
  uint32_t size;
  uint32_t alignment;
};

TEST(ZOATypeCodeBridgeData, BuiltInKindsHaveTheirFixedSizeAndAlignment) {
  const Layout cases[] = {
      {"ZOA.Int8", 1, 1},          {"ZOA.UInt8", 1, 1},      {"ZOA.Char", 1, 1},      {"ZOA.Bool", 1, 1},
      {"ZOA.Int16", 2, 2},         {"ZOA.UInt16", 2, 2},     {"ZOA.WChar", 2, 2},     {"ZOA.UChar", 2, 2},
      {"ZOA.Int32", 4, 4},         {"ZOA.UInt32", 4, 4},     {"ZOA.Real32", 4, 4},    {"ZOA.Int64", 8, 8},
      {"ZOA.UInt64", 8, 8},        {"ZOA.Real64", 8, 8},     {"ZOA.ZOAString", 16, 8}, {"ZOA.WString", 16, 8},
      {"ZOA.Any", 16, 8},          {"ZOA.ZOATypeCode", 8, 8}, {"ZOA.UString", 64, 8}, {"ZOA.Void", 0, 1},
      {"ZOA.ZOAResult", 40, 8},    {"ZOA.ZOAAnySequence", 16, 8}, {"ZOA.ZOAException", 40, 8},
      {"ZOA.ZOAIService", 8, 8},
  };
  for (const Layout& c : cases) {
    SCOPED_TRACE(c.type);
    TypeCodeRef tc = getCachedTypeCode_20_0(c.type);
    // A failed ASSERT leaves the test function, so a missing type is reported without
    // dereferencing an empty handle, but the rows after it are not checked.
    ASSERT_TRUE(tc);
    EXPECT_EQ(tc->bridgeData().size, c.size);
    EXPECT_EQ(tc->bridgeData().alignment, c.alignment);
  }
}

TEST(ZOATypeCodeBridgeData, DefinedTypesAreLaidOutMemberByMemberAtTheirAlignment) {
  std::unique_ptr<TypeCodeCache> cache = TypeCodeCache::createIsolated();
  cache->loadXML(R"(<types>
    <struct name="L.I8I32"><member name="a" type="Int8"/><member name="b" type="Int32"/></struct>
    <struct name="L.I8I64I8"><member name="a" type="Int8"/><member name="b" type="Int64"/><member name="c" type="Int8"/></struct>
    <struct name="L.I16I8"><member name="a" type="Int16"/><member name="b" type="Int8"/></struct>
    <struct name="L.Empty"/>
    <struct name="L.I8UString"><member name="a" type="Int8"/><member name="u" type="UString"/></struct>
    <struct name="L.Nested"><member name="a" type="Int8"/><member name="s" type="L.I8I32"/></struct>
    <struct name="L.I8Vec"><member name="a" type="Int8"/><member name="v" type="L.Short3"/></struct>
    <struct name="L.I8Any"><member name="a" type="Bool"/><member name="b" type="Any"/></struct>
    <array name="L.Real3" of="Real64" length="3"/>
    <array name="L.Pairs3" of="L.I8I32" length="3"/>
    <array name="L.Bytes5" of="Int8" length="5"/>
    <array name="L.Short3" of="Int16" length="3"/>
    <enum name="L.E"><member name="A"/></enum>
    <sequence name="L.Seq" of="L.I8I32"/>
    <vector name="L.Vec" of="L.Real3"/>
    <interface name="L.I"/>
    <native name="L.Ptr" kind="pointer"/><native name="L.Map" kind="map"/><native name="L.Null" kind="null"/>
  </types>)");
  // A member starts at the next multiple of its alignment, and the total is rounded up to the
  // largest one. L.I8I64I8 has its members at 0, 8 and 16, ends at 17 and is padded to 24. L.I8Vec
  // puts its 6-byte array at 2, since an array is aligned like its element, and fills 8 bytes.
  // L.Seq and L.Vec take 16 bytes although their elements have 8 and 24.
  const Layout cases[] = {
      {"L.I8I32", 8, 4},  {"L.I8I64I8", 24, 8}, {"L.I16I8", 4, 2},  {"L.Empty", 0, 1}, {"L.I8UString", 72, 8},
      {"L.Nested", 12, 4}, {"L.I8Vec", 8, 2},   {"L.I8Any", 24, 8}, {"L.Real3", 24, 8}, {"L.Pairs3", 24, 4},
      {"L.Bytes5", 5, 1}, {"L.Short3", 6, 2},   {"L.E", 4, 4},      {"L.Seq", 16, 8},  {"L.Vec", 16, 8},
      {"L.I", 8, 8},      {"L.Ptr", 8, 8},      {"L.Map", 8, 8},    {"L.Null", 8, 8},
  };
  for (const Layout& c : cases) {
    SCOPED_TRACE(c.type);
    TypeCodeRef tc = cache->findByName(c.type);
    ASSERT_TRUE(tc);
    EXPECT_EQ(tc->bridgeData().size, c.size);
    EXPECT_EQ(tc->bridgeData().alignment, c.alignment);
    EXPECT_EQ(tc->bridgeData().classDataSize, 0u);
  }
}

TEST(ZOATypeCodeBridgeData, ClassDataHoldsTheMembersOfTheWholeClassChain) {
  std::unique_ptr<TypeCodeCache> cache = TypeCodeCache::createIsolated();
  // C's class data: a at 0, b at 8, c at 16, d at 18; 19 bytes rounded up to 8.
  cache->loadXML(R"(<types>
    <exception name="X.C" base="X.B"><member name="c" type="Int16"/><member name="d" type="Int8"/></exception>
    <exception name="X.B" base="X.A"><member name="b" type="Int64"/></exception>
    <exception name="X.A" base="Exception"><member name="a" type="Int8"/></exception>
    <exception name="X.NoMembers" base="X.A"/>
    <exception name="X.Self" base="Exception"><member name="cause" type="X.Self"/></exception>
  </types>)");
  // Class data is padded to its own largest alignment, not to that of the record: X.A holds one
  // Int8 and needs 1 byte, X.B puts b at 8 and needs 16. The chain runs from base to derived class
  // and leaves out the root ZOA.ZOAException.
  const struct {
    const char* type;
    uint32_t classDataSize;
    std::vector<std::string> chain;
  } cases[] = {
      {"X.A", 1, {"X.A"}},
      {"X.B", 16, {"X.A", "X.B"}},
      {"X.C", 24, {"X.A", "X.B", "X.C"}},
      {"X.NoMembers", 1, {"X.A", "X.NoMembers"}},
      {"X.Self", 40, {"X.Self"}},  // an exception member is the 40-byte record, not a cycle
      {"ZOA.ZOAException", 0, {}},
      {"ZOA.ZOASystemException", 4, {"ZOA.ZOASystemException"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TypeCodeRef tc = cache->findByName(c.type);
    ASSERT_TRUE(tc);
    EXPECT_EQ(tc->bridgeData().size, 40u);
    EXPECT_EQ(tc->bridgeData().alignment, 8u);
    EXPECT_EQ(tc->bridgeData().classDataSize, c.classDataSize);
    std::vector<std::string> chain;
    for (const ZOATypeCode_20_0* k : tc->getClassChain()) chain.push_back(k->getName());
    EXPECT_EQ(chain, c.chain);
  }
}

TEST(ZOATypeCode, KindNamesAreTheXmlKeywords) {
  // Kinds 0 and 34 are the ends of the named range, so -1 and 35 just outside it must give the
  // fallback name.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "null"},     {5, "int32"},      {12, "string"},   {17, "typecode"}, {18, "void"},
      {20, "result"},  {22, "ustring"},   {25, "sequence"}, {27, "structure"}, {29, "interface"},
      {31, "exception"}, {34, "native"}, {-1, "badKind"},  {35, "badKind"}};
  for (const auto& c : cases) EXPECT_STREQ(typeKindName(c.first), c.second) << c.first;
}

TEST(ZOATypeCode, ReferencesAreCountedByTheHandlesThatHoldThem) {
  ZOATypeCode_20_0* tc = getTC_ZOA_ZOAString_20_0();
  // The type code is shared by the process, so the count is compared with a starting value, not
  // with a fixed number. The lookup and the copy add one reference each and give it back when the
  // block ends.
  int32_t before = tc->referenceCount();
  {
    TypeCodeRef a = getCachedTypeCode_20_0("ZOA.ZOAString");
    TypeCodeRef b = a;
    EXPECT_EQ(tc->referenceCount(), before + 2);
  }
  EXPECT_EQ(tc->referenceCount(), before);
}

}  // namespace
}  // namespace ZOA
