/*
 * Exercises the type code cache from XML text to published type codes and back to text. Documents
 * are loaded, the resulting types are looked up by name or UUID, and their members, methods and
 * canonical definitions are compared with expected values. Pointer equality is the main check,
 * because a cache must hand out one type code per name and share the built-in ones with the
 * process-wide cache. Faulty documents must raise a ZOASystemException_20 with an exact code and
 * text and leave the cache as it was. The last tests cover index checks, parallel loads and the
 * entry points that work on the process-wide cache.
 */
#include "ZOA/TypeCodeCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ZOA/HostErrorCodes.h"
#include "ZOA/UUIDGen.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {
namespace {

// Most tests load into an isolated cache, so that they neither see nor leave types in the
// process-wide cache that other tests of this program share.
class TypeCodeCacheTest : public ::testing::Test {
 protected:
  // Wraps the definitions in the <types> root that loadXML demands. The result has one handle per
  // definition in document order, so tests may index it by position.
  std::vector<TypeCodeRef> load(const std::string& body) { return m_cache->loadXML("<types>" + body + "</types>"); }
  // The temporary handle is gone when this returns, so the raw pointer relies on the cache to keep
  // the type code alive. An unknown name gives nullptr, which tests use to prove that a type was
  // not published.
  ZOATypeCode_20_0* find(const std::string& name) { return m_cache->findByName(name).get(); }

  struct Failure {
    int32_t code;
    std::string text;
  };
  // Turns the outcome of a load into values that a test can compare. Only ZOASystemException_20 is
  // caught; another exception type passes through and fails the calling test.
  static Failure loadFailure(TypeCodeCache& cache, const std::string& xml) {
    try {
      cache.loadXML(xml);
    } catch (const ZOASystemException_20& e) {
      // The exception reports the plain class name here, not ZOA.ZOASystemException. EXPECT is
      // needed because a fatal ASSERT can only be used in functions that return void.
      EXPECT_EQ(e.getName(), "ZOAException");
      return {e.getCode(), e.getText()};
    }
    // Reached when the document was accepted although the test expected a failure. The text
    // matches no expected message, so the comparison in the caller fails and shows what happened.
    return {0, "(loaded without error)"};
  }

  // GoogleTest builds a new fixture object for each test, so each one starts with a cache that
  // holds just the built-in types. Raw pointers taken through find must not be used after the
  // fixture is destroyed.
  std::unique_ptr<TypeCodeCache> m_cache = TypeCodeCache::createIsolated();
};

// Has definitions of eight kinds that also refer to each other: Demo.Points and the interface use
// types defined above them. Optional attributes are left out in places, such as dir on the first
// parameter of add and returns on scale, so that the defaults can be checked. The uuid mixes lower
// and upper case hex digits.
const char kExample[] = R"(<types>
  <enum name="Demo.Color"><member name="Red"/><member name="Green"/></enum>
  <struct name="Demo.Point"><member name="x" type="Int32"/><member name="label" type="String"/></struct>
  <sequence name="Demo.Points" of="Demo.Point"/>
  <vector name="Demo.Bytes" of="UInt8"/>
  <array name="Demo.Vec3" of="Real64" length="3"/>
  <exception name="Demo.CalcError" base="ZOAException"><member name="code" type="Int32"/></exception>
  <interface name="Demo.ICalculator" uuid="0123456789abcdef-FEDCBA9876543210">
    <method name="add" returns="Int32"><param name="a" type="Int32"/><param name="b" type="Int32" dir="in"/></method>
    <method name="scale"><param name="points" type="Demo.Points" dir="inout"/><param name="by" type="Demo.Vec3"/>
      <param name="color" type="Demo.Color" dir="out"/></method>
  </interface>
  <native name="Demo.Handle" kind="pointer"/>
</types>)";

TEST_F(TypeCodeCacheTest, LoadsEveryKindOfDefinitionAndFindsItByNameAndUUID) {
  std::vector<TypeCodeRef> loaded = m_cache->loadXML(kExample);
  // Guards the loop below, which indexes loaded with the positions of the eight expected rows.
  ASSERT_EQ(loaded.size(), 8u);
  const std::vector<std::pair<const char*, int32_t>> expected = {
      {"Demo.Color", tk_enum},         {"Demo.Point", tk_structure}, {"Demo.Points", tk_sequence},
      {"Demo.Bytes", tk_vector},       {"Demo.Vec3", tk_array},      {"Demo.CalcError", tk_exception},
      {"Demo.ICalculator", tk_interface}, {"Demo.Handle", tk_pointer}};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(loaded[i]->getName(), expected[i].first);  // document order
    EXPECT_EQ(loaded[i]->getKind(), expected[i].second);
    EXPECT_TRUE(loaded[i]->isValid());
    EXPECT_FALSE(loaded[i]->isBuiltIn());
    // Name and UUID lookup must both lead to the very object that loadXML returned, not to an
    // equal copy.
    EXPECT_EQ(find(expected[i].first), loaded[i].get());
    EXPECT_EQ(m_cache->findByUUID(loaded[i]->getUUID()).get(), loaded[i].get());
  }

  ZOATypeCode_20_0* point = find("Demo.Point");
  ASSERT_EQ(point->getMemberCount(), 2u);
  EXPECT_EQ(point->getMemberName(1), "label");
  EXPECT_EQ(point->getMemberType(0), getBuiltInTypeCode(tk_int32));
  EXPECT_EQ(point->getMemberType(1), getTC_ZOA_ZOAString_20_0());
  // Without a uuid attribute the identifier is computed from the full type name, so the same name
  // gives the same UUID in another cache or process.
  EXPECT_EQ(point->getUUID(), genUUID_20_0("Demo.Point"));

  ZOATypeCode_20_0* color = find("Demo.Color");
  EXPECT_EQ(color->getMemberCount(), 2u);
  EXPECT_EQ(color->getMemberName(1), "Green");
  // Enumeration members have a name but no type. A valid index therefore yields nullptr, while an
  // index past the end throws.
  EXPECT_EQ(color->getMemberType(1), nullptr);

  EXPECT_EQ(find("Demo.Points")->getContentType(), point);
  EXPECT_EQ(find("Demo.Vec3")->getArrayLength(), 3u);
  EXPECT_EQ(find("Demo.CalcError")->getBaseType(), getTC_ZOA_ZOAException_20_0());
  // The argument is the number of steps up the chain beyond the direct base. Demo.CalcError
  // derives straight from the root class, so one more step finds nothing and returns nullptr
  // instead of throwing.
  EXPECT_EQ(find("Demo.CalcError")->getBaseType(1), nullptr);

  ZOATypeCode_20_0* calc = find("Demo.ICalculator");
  // The text is split at the dash into two 64-bit halves, the first one before it and the second
  // one after it. An explicit uuid replaces the name-based one.
  EXPECT_EQ(calc->getUUID(), (ZOAUUID{0x0123456789abcdefULL, 0xfedcba9876543210ULL}));
  ASSERT_EQ(calc->getMethodCount(), 2u);
  EXPECT_EQ(calc->findMethod("scale"), 1);
  EXPECT_EQ(calc->findMethod("nope"), -1);
  EXPECT_EQ(calc->getMethodReturnType(0), getBuiltInTypeCode(tk_int32));
  EXPECT_EQ(calc->getMethodReturnType(1)->getKind(), tk_void);  // no "returns": Void
  ASSERT_EQ(calc->getParameterCount(1), 3u);
  EXPECT_EQ(calc->getParameterDirection(0, 0), dir_in);  // no "dir": in
  EXPECT_EQ(calc->getParameterDirection(1, 0), dir_inout);
  EXPECT_EQ(calc->getParameterDirection(1, 2), dir_out);
  EXPECT_EQ(calc->getParameterName(1, 1), "by");
  // The parameter refers to the same type code that the name lookup gives, so references inside a
  // document are resolved to shared objects.
  EXPECT_EQ(calc->getParameterType(1, 2), color);
}

TEST_F(TypeCodeCacheTest, ReferencesMayPointForwardAndCycleThroughSequences) {
  load(R"(<struct name="Demo.Tree"><member name="label" type="String"/><member name="kids" type="Demo.Forest"/></struct>
          <sequence name="Demo.Forest" of="Demo.Tree"/>
          <interface name="Demo.INode"><method name="parent" returns="Demo.INode"/></interface>)");
  ZOATypeCode_20_0* tree = find("Demo.Tree");
  ASSERT_NE(tree, nullptr);
  // The cycle tree to forest to tree closes on the same object. It is allowed because it passes
  // through a sequence; the same loop through a struct member or an array is refused as a by-value
  // cycle.
  EXPECT_EQ(tree->getMemberType(1)->getContentType(), tree);
  // A string and a sequence take 16 bytes each at alignment 8, which makes 32. The size of the
  // sequence does not depend on its element, so the layout of the tree can be computed despite the
  // cycle.
  EXPECT_EQ(tree->bridgeData().size, 32u);
  ZOATypeCode_20_0* node = find("Demo.INode");
  EXPECT_EQ(node->getMethodReturnType(0), node);
  EXPECT_EQ(node->getUUID(), genUUID_20_0("Demo.INode"));  // no uuid given: name-based
}

TEST_F(TypeCodeCacheTest, BuiltInsAreReachedByFullNameShortNameAndAlias) {
  load(R"(<struct name="Demo.Refs">
      <member name="a" type="ZOA.Int32"/><member name="b" type="Int32"/><member name="c" type="ZOAString"/>
      <member name="d" type="String"/><member name="e" type="TypeCode"/><member name="f" type="Exception"/>
      <member name="g" type="Framework.ZOAIServiceProvider"/></struct>)");
  ZOATypeCode_20_0* refs = find("Demo.Refs");
  ASSERT_NE(refs, nullptr);
  // Entries a and b show that the ZOA. prefix may be left out, and g that this also works for a
  // name with further dots. String, TypeCode and Exception are aliases whose full names differ by
  // more than the prefix.
  const std::vector<std::string> names = {"ZOA.Int32", "ZOA.Int32", "ZOA.ZOAString", "ZOA.ZOAString",
                                          "ZOA.ZOATypeCode", "ZOA.ZOAException",
                                          "ZOA.Framework.ZOAIServiceProvider"};
  for (uint32_t i = 0; i < names.size(); ++i) EXPECT_EQ(refs->getMemberType(i)->getName(), names[i]) << i;
}

TEST_F(TypeCodeCacheTest, BuiltInTypesAreRegisteredWithTheirKindsAndIdentifiers) {
  // Each row gives a full name and the number of its kind. Kind 31 appears twice, for the root
  // exception and for the system exception, so a kind alone does not identify a built-in type.
  const std::vector<std::pair<const char*, int32_t>> builtIns = {
      {"ZOA.Int8", 1},        {"ZOA.UInt8", 2},       {"ZOA.Int16", 3},          {"ZOA.UInt16", 4},
      {"ZOA.Int32", 5},       {"ZOA.UInt32", 6},      {"ZOA.Int64", 7},          {"ZOA.UInt64", 8},
      {"ZOA.Real32", 9},      {"ZOA.Real64", 10},     {"ZOA.Char", 11},          {"ZOA.ZOAString", 12},
      {"ZOA.WChar", 13},      {"ZOA.WString", 14},    {"ZOA.Bool", 15},          {"ZOA.Any", 16},
      {"ZOA.ZOATypeCode", 17}, {"ZOA.Void", 18},      {"ZOA.UChar", 21},         {"ZOA.UString", 22},
      {"ZOA.ZOAResult", 20},  {"ZOA.ZOAAnySequence", 25}, {"ZOA.ZOAException", 31},
      {"ZOA.ZOASystemException", 31}};
  for (const auto& b : builtIns) {
    SCOPED_TRACE(b.first);
    ZOATypeCode_20_0* tc = find(b.first);
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->getKind(), b.second);
    EXPECT_TRUE(tc->isBuiltIn() && tc->isValid());
    EXPECT_EQ(tc->getUUID(), genUUID_20_0(b.first));
    // The isolated cache does not create built-ins of its own. It holds the same objects as the
    // process-wide one, which lets tests compare built-in pointers across caches.
    EXPECT_EQ(getCachedTypeCode_20_0(b.first).get(), tc);  // shared with the process-wide cache
    // getBuiltInTypeCode serves the kinds that stand for a single basic type. Results, sequences
    // and exceptions are reached by name or through their own getter, and the kind lookup returns
    // nullptr for them.
    if (b.second != 20 && b.second != 25 && b.second != 31) {
      EXPECT_EQ(getBuiltInTypeCode(b.second), tc);
    }
  }
  EXPECT_EQ(getTC_ZOA_ZOAString_20_0(), find("ZOA.ZOAString"));
  EXPECT_EQ(getTC_ZOA_ZOATypeCode_20_0(), find("ZOA.ZOATypeCode"));
  EXPECT_EQ(getTC_ZOA_ZOAResult_20_0(), find("ZOA.ZOAResult"));
  EXPECT_EQ(getTC_ZOA_ZOAException_20_0(), find("ZOA.ZOAException"));
  EXPECT_EQ(getTC_ZOA_ZOASystemException_20_0(), find("ZOA.ZOASystemException"));
  EXPECT_EQ(getTC_ZOA_ZOAAnySequence_20_0()->getContentType(), find("ZOA.Any"));
  // Together with the kinds accepted above, this list covers the whole range from 0 to 34 and one
  // value on either side. A kind that becomes available through getBuiltInTypeCode has to move
  // from here to the table.
  for (int32_t kind : {0, 19, 20, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, -1, 35}) {
    EXPECT_EQ(getBuiltInTypeCode(kind), nullptr) << kind;
  }

  ZOATypeCode_20_0* root = getTC_ZOA_ZOAException_20_0();
  EXPECT_EQ(root->getBaseType(), nullptr);
  EXPECT_EQ(root->getMemberCount(), 0u);
  ZOATypeCode_20_0* sys = getTC_ZOA_ZOASystemException_20_0();
  EXPECT_EQ(sys->getBaseType(), root);
  ASSERT_EQ(sys->getMemberCount(), 1u);
  EXPECT_EQ(sys->getMemberName(0), "code");
  EXPECT_EQ(sys->getMemberType(0), getBuiltInTypeCode(tk_int32));

  // The host interfaces carry their fixed identifiers.
  const std::vector<std::pair<const char*, ZOAUUID>> interfaces = {
      {"ZOA.ZOAIService", {0x2f3e0c2315203494ULL, 0x97dd8c68fad5821eULL}},
      {"ZOA.Framework.ZOAIKernelAccess", {0xecb4a4be37ba3bf0ULL, 0x9a5888f52da66b33ULL}},
      {"ZOA.Framework.Logger.ZOAILogger", {0x9ec44d40cee83057ULL, 0x8c6b5947e1afddedULL}},
      {"ZOA.Framework.Remoting.ZOAIGeneralRemotingRemote", {0x4b403ac89d8a33f3ULL, 0x9ef072db9e1ff323ULL}},
      {"ZOA.Framework.Remoting.ZOAIEnvironmentRegistry", {0x931b9c46328134c6ULL, 0xa926f890be1dacdcULL}},
      {"ZOA.Framework.Remoting.ZOAIGeneralRemoting", {0x98e43e74f54b3a42ULL, 0x9fbf04e18b66453fULL}},
      {"ZOA.Framework.Remoting.ZOAIKernelListener", {0xbd8961363ca339b2ULL, 0xacb4ad984f07b04fULL}},
      {"ZOA.Framework.ZOAISecurityManager", {0x5f5df2c021d8330bULL, 0xa8e32599df00fdf3ULL}},
      {"ZOA.Framework.ZOAIServiceProvider", {0x75411b72e6683d45ULL, 0x96ec37fdc7862eecULL}},
      {"ZOA.Framework.ZOAIMsgTableManager", {0xc64a6c8920a63649ULL, 0x996a241eaf404f27ULL}}};
  for (const auto& i : interfaces) {
    SCOPED_TRACE(i.first);
    ZOATypeCode_20_0* tc = getCachedTypeCode_20_0(i.second).get();
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(tc->getName(), i.first);
    EXPECT_EQ(tc->getKind(), tk_interface);
    // These identifiers are fixed numbers, not computed from the names. Being reserved, they
    // cannot be taken by a user interface; a row of the bad documents below tries this with the
    // one of ZOA.ZOAIService.
    EXPECT_TRUE(isReservedUUID(i.second));
  }
  // The two tables must be complete: 24 types and 10 interfaces make 34 entries in a new cache.
  // Adding a built-in type without a row here breaks this line.
  EXPECT_EQ(m_cache->size(), builtIns.size() + interfaces.size());
}

// One faulty document with the exact error it must cause. The field why serves just as the trace
// label that tells the rows apart when one fails.
struct BadDocument {
  const char* why;
  const char* xml;
  int32_t code;
  const char* text;
};

TEST_F(TypeCodeCacheTest, BadDocumentsRaiseTheirCauseAndPublishNothing) {
  using namespace HostError;
  // The rows run from malformed text through structure, attributes and unresolved names to cycles,
  // duplicates, limits and UUID clashes. The offset in a parser message counts from 0: in the
  // first row the closing tag starts at 24 and its mismatched name at 26. T.Huge needs 8 *
  // 4294967295 = 34359738360 bytes; cut to 32 bits this would be 4294967288 and pass, so the size
  // check needs wider arithmetic.
  const BadDocument cases[] = {
      {"not XML", "<types><struct name=\"A\"></types>", kXmlNotWellFormed,
       "Type XML: the text is not well-formed XML: Start-end tags mismatch at offset 26"},
      {"empty text", "", kXmlNotWellFormed, "Type XML: the text is not well-formed XML: No document element found at offset 0"},
      {"wrong root", "<typedefs/>", kXmlStructure,
       "Type XML: the document must consist of one <types> element, found <typedefs>"},
      {"two roots", "<types/><types/>", kXmlStructure,
       "Type XML: the document must consist of one <types> element, found <types>"},
      {"unknown element", "<types><class name=\"T.A\"/></types>", kXmlStructure,
       "Type XML: unknown element <class> in <types>"},
      {"unsupported kind as element", "<types><pointer name=\"T.A\"/></types>", kXmlStructure,
       "Type XML: unknown element <pointer> in <types>"},
      {"misspelt attribute", "<types><sequence name=\"T.S\" off=\"Int32\"/></types>", kXmlStructure,
       "Type XML: unknown attribute \"off\" on <sequence name=\"T.S\">"},
      {"stray child", "<types><struct name=\"T.A\"><field name=\"x\" type=\"Int8\"/></struct></types>",
       kXmlStructure, "Type XML: unexpected element <field> inside <struct name=\"T.A\">"},
      {"stray text", "<types><enum name=\"T.E\">Red</enum></types>", kXmlStructure,
       "Type XML: unexpected text inside <enum name=\"T.E\">"},
      {"missing name", "<types><struct/></types>", kXmlAttribute,
       "Type XML: <struct> needs a \"name\" attribute"},
      {"invalid type name", "<types><struct name=\"T..A\"/></types>", kXmlAttribute,
       "Type XML: invalid type name \"T..A\" on <struct> (dot-separated identifiers expected)"},
      {"missing member type", "<types><struct name=\"T.A\"><member name=\"x\"/></struct></types>",
       kXmlAttribute, "Type XML: <member> of T.A needs a \"type\" attribute"},
      {"invalid member name", "<types><struct name=\"T.A\"><member name=\"1x\" type=\"Int8\"/></struct></types>",
       kXmlAttribute, "Type XML: invalid member name \"1x\" on <member> of T.A"},
      {"array without length", "<types><array name=\"T.V\" of=\"Int8\"/></types>", kXmlAttribute,
       "Type XML: <array name=\"T.V\"> needs a \"length\" attribute"},
      {"array length 0", "<types><array name=\"T.V\" of=\"Int8\" length=\"0\"/></types>", kXmlAttribute,
       "Type XML: invalid length \"0\" of array T.V (a whole number from 1 to 4294967295)"},
      {"array length not a number", "<types><array name=\"T.V\" of=\"Int8\" length=\"-3\"/></types>",
       kXmlAttribute, "Type XML: invalid length \"-3\" of array T.V (a whole number from 1 to 4294967295)"},
      {"bad uuid", "<types><interface name=\"T.I\" uuid=\"0123-4567\"/></types>", kXmlAttribute,
       "Type XML: invalid uuid \"0123-4567\" of interface T.I (two halves of 16 hex digits: first-second)"},
      {"bad dir",
       "<types><interface name=\"T.I\"><method name=\"m\"><param name=\"p\" type=\"Int8\" dir=\"both\"/>"
       "</method></interface></types>",
       kXmlAttribute, "Type XML: invalid dir \"both\" of <param> of method \"m\" of T.I (in, out or inout)"},
      {"bad native kind", "<types><native name=\"T.N\" kind=\"int32\"/></types>", kXmlAttribute,
       "Type XML: invalid kind \"int32\" of native type T.N (null, pointer, map, union, fixed, valuebox or "
       "native)"},
      {"exception without base", "<types><exception name=\"T.E\"/></types>", kXmlAttribute,
       "Type XML: <exception name=\"T.E\"> needs a \"base\" attribute (ZOAException for a direct subclass of "
       "the root class)"},
      {"unknown member type", "<types><struct name=\"T.A\"><member name=\"p\" type=\"T.Nope\"/></struct></types>",
       kUnknownType, "Type XML: unknown type \"T.Nope\" referenced by T.A (member \"p\")"},
      {"unknown parameter type",
       "<types><interface name=\"T.I\"><method name=\"m\"><param name=\"p\" type=\"T.Nope\"/></method>"
       "</interface></types>",
       kUnknownType, "Type XML: unknown type \"T.Nope\" referenced by T.I (parameter \"p\" of method \"m\")"},
      {"short name of a non-built-in", "<types><struct name=\"ZOA.My\"/><sequence name=\"T.S\" of=\"My\"/></types>",
       kUnknownType, "Type XML: unknown type \"My\" referenced by T.S (element type)"},
      {"struct contains itself", "<types><struct name=\"T.A\"><member name=\"a\" type=\"T.A\"/></struct></types>",
       kByValueCycle, "Type XML: T.A contains itself by value (T.A -> T.A)"},
      {"cycle through an array",
       "<types><struct name=\"T.A\"><member name=\"v\" type=\"T.V\"/></struct>"
       "<array name=\"T.V\" of=\"T.A\" length=\"2\"/></types>",
       kByValueCycle, "Type XML: T.A contains itself by value (T.A -> T.V -> T.A)"},
      {"cyclic base chain",
       "<types><exception name=\"T.E1\" base=\"T.E2\"/><exception name=\"T.E2\" base=\"T.E1\"/></types>",
       kByValueCycle, "Type XML: the base class chain of T.E1 is cyclic (T.E1 -> T.E2 -> T.E1)"},
      {"type defined twice", "<types><struct name=\"T.A\"/><enum name=\"T.A\"/></types>", kDuplicateName,
       "Type XML: T.A is defined twice in the document"},
      {"member named twice",
       "<types><struct name=\"T.A\"><member name=\"x\" type=\"Int8\"/><member name=\"x\" type=\"Int16\"/>"
       "</struct></types>",
       kDuplicateName, "Type XML: T.A has two members named \"x\""},
      {"method named twice",
       "<types><interface name=\"T.I\"><method name=\"m\"/><method name=\"m\"/></interface></types>",
       kDuplicateName, "Type XML: T.I has two methods named \"m\""},
      {"Void member", "<types><struct name=\"T.A\"><member name=\"v\" type=\"Void\"/></struct></types>",
       kInvalidDefinition, "Type XML: T.A: member \"v\" cannot be of type ZOA.Void (Void is only a return type)"},
      {"base that is no exception", "<types><exception name=\"T.E\" base=\"Int32\"/></types>", kInvalidDefinition,
       "Type XML: T.E: base ZOA.Int32 is not an exception class"},
      {"new primitive type", "<types><int32 name=\"T.MyInt\"/></types>", kInvalidDefinition,
       "Type XML: <int32> types are built in; T.MyInt cannot be defined as one"},
      {"too large", "<types><array name=\"T.Huge\" of=\"Int64\" length=\"4294967295\"/></types>", kLimitExceeded,
       "Type XML: T.Huge is larger than 4294967295 bytes"},
      {"two interfaces, one uuid",
       "<types><interface name=\"T.I1\" uuid=\"0000000000000001-0000000000000002\"/>"
       "<interface name=\"T.I2\" uuid=\"0000000000000001-0000000000000002\"/></types>",
       kUUIDConflict, "Type XML: UUID 0000000000000001-0000000000000002 of T.I2 is already used by T.I1"},
      {"a host interface's uuid",
       "<types><interface name=\"T.Fake\" uuid=\"2f3e0c2315203494-97dd8c68fad5821e\"/></types>", kUUIDConflict,
       "Type XML: UUID 2f3e0c2315203494-97dd8c68fad5821e of T.Fake is already used by ZOA.ZOAIService"},
  };
  // One cache serves all rows, and many of them define T.A or T.I again. A type left behind by a
  // failed load would raise the size and could turn a later row's error into a conflicting
  // redefinition.
  const size_t before = m_cache->size();
  for (const BadDocument& c : cases) {
    SCOPED_TRACE(c.why);
    Failure f = loadFailure(*m_cache, c.xml);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(m_cache->size(), before);
  }
  // A valid type in front of the faulty one is not published either.
  loadFailure(*m_cache, "<types><struct name=\"T.Good\"/><struct name=\"T.Bad\"><member name=\"x\" type=\"Q\"/>"
                        "</struct></types>");
  EXPECT_EQ(find("T.Good"), nullptr);
}

TEST_F(TypeCodeCacheTest, DeepValueNestingIsRefusedInsteadOfExhaustingTheStack) {
  std::string xml = "<types>";
  // Builds a chain in which T.S0 contains T.S1 and so on, down to T.S299 with a plain Int8. There
  // is no cycle, so the depth is the sole reason to refuse it.
  for (int i = 0; i < 300; ++i) {
    xml += "<struct name=\"T.S" + std::to_string(i) + "\"><member name=\"m\" type=\"" +
           (i == 299 ? std::string("Int8") : "T.S" + std::to_string(i + 1)) + "\"/></struct>";
  }
  xml += "</types>";
  Failure f = loadFailure(*m_cache, xml);
  EXPECT_EQ(f.code, HostError::kLimitExceeded);
  // The walk starts at T.S0 as level 1, so T.S255 is level 256 and still allowed. T.S256 is the
  // first one beyond the limit and is named in the message.
  EXPECT_EQ(f.text, "Type XML: T.S256 nests types by value deeper than 256 levels");
}

TEST_F(TypeCodeCacheTest, IdenticalRedefinitionReturnsTheCachedTypeAndAConflictingOneIsRefused) {
  // The vector of handles is dropped at the end of this statement. The pointer stays usable
  // because the cache still holds the type.
  ZOATypeCode_20_0* point = load(R"(<struct name="Demo.P"><member name="x" type="Int32"/></struct>)")[0].get();
  // Spelled differently, defined the same: the canonical texts agree.
  std::vector<TypeCodeRef> again = load(
      R"(<structure name="Demo.P"><member name="x" type="ZOA.Int32"/></structure>
         <sequence name="Demo.Ps" of="Demo.P"/>)");
  EXPECT_EQ(again[0].get(), point);
  EXPECT_EQ(again[1]->getContentType(), point);  // the new type refers to the cached one

  // The name is known but the member is now Int64, so the canonical texts differ. The message
  // quotes both in full, and the cached definition stays in force for types that already refer to
  // it.
  Failure f = loadFailure(*m_cache, R"(<types><struct name="Demo.P"><member name="x" type="Int64"/></struct></types>)");
  EXPECT_EQ(f.code, HostError::kConflictingDefinition);
  EXPECT_EQ(f.text,
            "Type XML: conflicting redefinition of Demo.P: cached <struct name=\"Demo.P\"><member name=\"x\" "
            "type=\"ZOA.Int32\"/></struct>, new <struct name=\"Demo.P\"><member name=\"x\" type=\"ZOA.Int64\""
            "/></struct>");
  EXPECT_EQ(find("Demo.P"), point);

  // Built-ins may be restated, never changed.
  EXPECT_EQ(load(R"(<int32 name="ZOA.Int32"/>)")[0].get(), getBuiltInTypeCode(tk_int32));
  f = loadFailure(*m_cache, R"(<types><int16 name="ZOA.Int32"/></types>)");
  EXPECT_EQ(f.code, HostError::kConflictingDefinition);
  EXPECT_EQ(f.text, "Type XML: built-in type ZOA.Int32 cannot be redefined (it is <int32 name=\"ZOA.Int32\"/>)");
  // The name and base are right but the member code is left out, which is enough to count as a
  // change.
  f = loadFailure(*m_cache, R"(<types><exception name="ZOA.ZOASystemException" base="Exception"/></types>)");
  EXPECT_EQ(f.code, HostError::kConflictingDefinition);
}

TEST_F(TypeCodeCacheTest, DefinitionTextNamesEveryTypeInFull) {
  load(R"(<struct name="Demo.P"><member name="x" type="Int32"/><member name="s" type="String"/></struct>)");
  // With false the text holds just the type itself. Short names and aliases are written out, so
  // String becomes ZOA.ZOAString, and differently spelled definitions can be compared as plain
  // strings.
  EXPECT_EQ(find("Demo.P")->getXMLDefinition(false),
            "<types><struct name=\"Demo.P\"><member name=\"x\" type=\"ZOA.Int32\"/><member name=\"s\" "
            "type=\"ZOA.ZOAString\"/></struct></types>");
  EXPECT_EQ(getBuiltInTypeCode(tk_int32)->getXMLDefinition(true), "<types><int32 name=\"ZOA.Int32\"/></types>");
}

TEST_F(TypeCodeCacheTest, SelfContainedDefinitionLoadsInAFreshCache) {
  load(R"(<interface name="Demo.IShapes">
            <method name="draw" returns="Demo.Outcome"><param name="line" type="Demo.Line"/>
              <param name="err" type="Demo.DrawError" dir="out"/></method></interface>
          <struct name="Demo.Line"><member name="a" type="Demo.Pt"/><member name="b" type="Demo.Pt"/>
            <member name="tags" type="Demo.Tags"/></struct>
          <struct name="Demo.Pt"><member name="x" type="Real64"/><member name="y" type="Real64"/></struct>
          <sequence name="Demo.Tags" of="String"/>
          <enum name="Demo.Outcome"><member name="Drawn"/><member name="Clipped"/></enum>
          <exception name="Demo.BaseError" base="Exception"><member name="where" type="Demo.Pt"/></exception>
          <exception name="Demo.DrawError" base="Demo.BaseError"><member name="line" type="Demo.Line"/></exception>
          <struct name="Demo.Unrelated"/>)");
  // With true the text also carries the user types that the interface reaches through return
  // types, parameters, members, elements and base classes. That gives a document which needs
  // nothing but the built-ins.
  std::string text = find("Demo.IShapes")->getXMLDefinition(true);

  std::unique_ptr<TypeCodeCache> fresh = TypeCodeCache::createIsolated();
  std::vector<TypeCodeRef> loaded = fresh->loadXML(text);
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.back()->getName(), "Demo.IShapes");  // the type itself comes last
  // The seven are Demo.IShapes, Outcome, Line, DrawError, Pt, Tags and BaseError. Demo.Pt is used
  // by two types but written once, since a second copy would be refused as a duplicate. String is
  // built in and does not count.
  EXPECT_EQ(loaded.size(), 7u);                          // each dependency once, nothing unrelated
  EXPECT_EQ(fresh->findByName("Demo.Unrelated").get(), nullptr);
  for (const TypeCodeRef& tc : loaded) {
    SCOPED_TRACE(tc->getName());
    ZOATypeCode_20_0* original = find(tc->getName());
    ASSERT_NE(original, nullptr);
    // The two caches hold different objects for user types, so text, UUID and layout are compared
    // instead of pointers.
    EXPECT_EQ(tc->ownDefinitionText(), original->ownDefinitionText());
    EXPECT_EQ(tc->getUUID(), original->getUUID());
    EXPECT_EQ(tc->bridgeData().size, original->bridgeData().size);
    EXPECT_EQ(tc->bridgeData().classDataSize, original->bridgeData().classDataSize);
  }
  // Dependencies precede their users.
  EXPECT_LT(text.find("name=\"Demo.Pt\""), text.find("name=\"Demo.Line\""));
  EXPECT_LT(text.find("name=\"Demo.BaseError\""), text.find("name=\"Demo.DrawError\""));
  // Loading it again where it is known changes nothing.
  EXPECT_EQ(m_cache->loadXML(text).back().get(), find("Demo.IShapes"));

  // A built-in's own definition loads anywhere and yields the built-in itself.
  for (ZOATypeCode_20_0* b : {getTC_ZOA_ZOASystemException_20_0(), getTC_ZOA_ZOAAnySequence_20_0(),
                              getTC_ZOA_ZOAResult_20_0(), getBuiltInTypeCode(tk_ustring),
                              getCachedTypeCode_20_0("ZOA.Framework.Logger.ZOAILogger").get()}) {
    SCOPED_TRACE(b->getName());
    // Element 0 must be the built-in itself, so the types it depends on may not be written in
    // front of it. The pointer comparison also shows that loading creates no second object. Using
    // at makes an empty result throw instead of reading past the end.
    EXPECT_EQ(fresh->loadXML(b->getXMLDefinition(true)).at(0).get(), b);
  }
}

TEST_F(TypeCodeCacheTest, GettersRefuseIndexesOutOfRange) {
  m_cache->loadXML(kExample);
  ZOATypeCode_20_0* point = find("Demo.Point");
  ZOATypeCode_20_0* calc = find("Demo.ICalculator");
  ZOATypeCode_20_0* color = find("Demo.Color");
  // Pairs a getter call with the text it must raise. The lambdas capture the local pointers by
  // reference, so they can only run while this function is active.
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { point->getMemberType(2); }, "Demo.Point: member index 2 out of range (2 members)"},
      {[&] { point->getMemberName(7); }, "Demo.Point: member index 7 out of range (2 members)"},
      {[&] { color->getMemberType(2); }, "Demo.Color: member index 2 out of range (2 members)"},
      {[&] { color->getEnumMemberName(5); },
       "Demo.Color: enumeration member index 5 out of range (2 enumeration members)"},
      {[&] { calc->getMethodName(2); }, "Demo.ICalculator: method index 2 out of range (2 methods)"},
      {[&] { calc->getParameterCount(9); }, "Demo.ICalculator: method index 9 out of range (2 methods)"},
      {[&] { calc->getParameterType(0, 2); },
       "Demo.ICalculator: parameter index 2 of method add out of range (2 parameters)"},
      {[&] { calc->getParameterDirection(3, 0); }, "Demo.ICalculator: method index 3 out of range (2 methods)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      c.call();
      // Records the failure without leaving the loop, so the remaining getters are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const ZOASystemException_20& e) {
      EXPECT_EQ(e.getCode(), HostError::kIndexOutOfRange);
      EXPECT_EQ(e.getText(), c.text);
    }
  }
}

TEST_F(TypeCodeCacheTest, ConcurrentLoadsOfOneDocumentPublishOneTypeCode) {
  const std::string xml =
      R"(<types><struct name="Demo.C"><member name="s" type="Demo.Cs"/></struct><sequence name="Demo.Cs" of="Demo.C"/></types>)";
  // Each thread writes its own slot, so the vector needs no lock. A slot that no load filled stays
  // null and fails the final comparison.
  std::vector<ZOATypeCode_20_0*> seen(8);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] {
      // Eight threads with 50 rounds make 400 loads. The first publication can be raced for, and
      // later rounds meet the cached type and must take it as an identical redefinition.
      for (int i = 0; i < 50; ++i) {
        try {
          seen[t] = m_cache->loadXML(xml)[0].get();
        } catch (...) {
          // An exception that leaves a thread function ends the whole program, so it is counted
          // here and checked after the join.
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Comparing after the joins makes the writes of the threads visible here. A second type code
  // published under the same name would show up as a different pointer.
  for (ZOATypeCode_20_0* tc : seen) EXPECT_EQ(tc, find("Demo.C"));
}

TEST(TypeCodeCacheGlobal, HostEntryPointsLoadIntoAndLookUpTheProcessWideCache) {
  std::vector<TypeCodeRef> loaded;
  // Goes to the cache that other tests of this program share, so the type name must not clash with
  // theirs. The loaded handles are added to the vector passed as the last argument.
  TypeCodes::loadXMLTypeCodesFromString_20_0(
      R"(<types><struct name="UtilTest.Global"><member name="x" type="Int8"/></struct></types>)", true, &loaded);
  ASSERT_EQ(loaded.size(), 1u);
  TypeCodeRef byName = getCachedTypeCode_20_0("UtilTest.Global", false);
  EXPECT_EQ(byName.get(), loaded[0].get());
  EXPECT_EQ(getCachedTypeCode_20_0(genUUID_20_0("UtilTest.Global"), false).get(), loaded[0].get());
  EXPECT_FALSE(getCachedTypeCode_20_0("UtilTest.Missing", false));
  // The caller owns the references it was handed.
  int32_t count = byName->referenceCount();
  loaded.clear();
  EXPECT_EQ(byName->referenceCount(), count - 1);
  // An error is raised as an exception even when the caller passes no vector for the results.
  EXPECT_THROW(TypeCodes::loadXMLTypeCodesFromString_20_0("<types><oops/></types>", true, nullptr),
               ZOASystemException_20);
}

}  // namespace
}  // namespace ZOA
