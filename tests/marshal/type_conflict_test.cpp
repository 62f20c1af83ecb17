// A peer that sends a type under a name this process already knows, with a different
// definition, lays its bytes out for its own type. The cache keeps its type; the reader
// must refuse the value instead of reading the peer's bytes with the local layout.
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

#include "TestTypes.h"

namespace marshal_test {
namespace {

using ZOA::Values::classMember;
using ZOA::Values::member;

// The local types: a point of one Int32, a structure holding another, an exception class
// with one Int32 member.
const char* const kLocalTypes = R"(<types>
  <struct name="TC.Point"><member name="x" type="ZOA.Int32"/></struct>
  <struct name="TC.Inner"><member name="v" type="ZOA.Int32"/></struct>
  <struct name="TC.Outer"><member name="inner" type="TC.Inner"/></struct>
  <exception name="TC.Fault" base="ZOA.ZOAException"><member name="code" type="ZOA.Int32"/></exception>
</types>)";

// What the peers send: the same types as defined here, and two Int8 where this process
// has one Int32.
const char* const kSamePoint =
    R"(<types><struct name="TC.Point"><member name="x" type="ZOA.Int32"/></struct></types>)";
const char* const kOtherPoint =
    R"(<types><struct name="TC.Point"><member name="a" type="ZOA.Int8"/><member name="b" type="ZOA.Int8"/></struct></types>)";
const char* const kOtherInner =
    R"(<types><struct name="TC.Inner"><member name="a" type="ZOA.Int8"/><member name="b" type="ZOA.Int8"/></struct>)"
    R"(<struct name="TC.Outer"><member name="inner" type="TC.Inner"/></struct></types>)";
const char* const kSameFault =
    R"(<types><exception name="TC.Fault" base="ZOA.ZOAException"><member name="code" type="ZOA.Int32"/></exception></types>)";
const char* const kOtherFault =
    R"(<types><exception name="TC.Fault" base="ZOA.ZOAException"><member name="a" type="ZOA.Int8"/>)"
    R"(<member name="b" type="ZOA.Int8"/></exception></types>)";

// The sender's {Int8 1, Int8 2}, or the local Int32 0x00020001: the same four bytes.
const char* const kContent = "01 00 02 00";
constexpr int32_t kContentAsInt32 = 0x00020001;

// Name and definition, each with its 32-bit length.
const std::string kPoint = hex("08 00 00 00") + "TC.Point";
const std::string kOuter = hex("08 00 00 00") + "TC.Outer";
const std::string kFault = hex("08 00 00 00") + "TC.Fault";
const std::string kInt32 = hex("09 00 00 00") + "ZOA.Int32";
const std::string kRootException = hex("10 00 00 00") + "ZOA.ZOAException";
// Exception text "E" and the nested flags.
const std::string kText = hex("01 00 00 00") + "E";
const std::string kNoNested = hex("00 00 00 00");
const std::string kNested = hex("01 00 00 00");

enum class Kind { any, exception, typeCode };

struct ConflictCase {
  const char* name;
  Kind kind;
  std::string wire;
  // Empty: the value is accepted and its Int32 reads kContentAsInt32.
  std::string failure;
};

void PrintTo(const ConflictCase& c, std::ostream* out) { *out << c.name; }

std::string conflictText(const std::string& typeName) {
  return "ThriftRpcBridge: the received definition of type " + typeName +
         " conflicts with the loaded one";
}

std::vector<ConflictCase> conflictCases() {
  return {
      {"AnyWithTheSameDefinition", Kind::any, kPoint + prefixed(kSamePoint) + hex(kContent), ""},
      {"AnyWithoutDefinition", Kind::any, kPoint + hex("00 00 00 00") + hex(kContent), ""},
      {"AnyWithAnotherDefinition", Kind::any, kPoint + prefixed(kOtherPoint) + hex(kContent),
       conflictText("TC.Point")},
      {"AnyWhoseMemberTypeHasAnotherDefinition", Kind::any,
       kOuter + prefixed(kOtherInner) + hex(kContent), conflictText("TC.Outer")},
      {"AnyOfABuiltInWithAnotherDefinition", Kind::any,
       kInt32 + prefixed(R"(<types><int16 name="ZOA.Int32"/></types>)") + hex("01 00"),
       conflictText("ZOA.Int32")},
      {"ExceptionWithTheSameDefinition", Kind::exception,
       kFault + prefixed(kSameFault) + kText + kNoNested + hex(kContent), ""},
      {"ExceptionWithAnotherDefinition", Kind::exception,
       kFault + prefixed(kOtherFault) + kText + kNoNested + hex(kContent), conflictText("TC.Fault")},
      {"NestedExceptionWithAnotherDefinition", Kind::exception,
       kRootException + prefixed(R"(<types><exception name="ZOA.ZOAException"/></types>)") + kText +
           kNested + kFault + prefixed(kOtherFault) + kText + kNoNested + hex(kContent),
       conflictText("TC.Fault")},
      {"TypeCodeWithAnotherDefinition", Kind::typeCode, kPoint + prefixed(kOtherPoint),
       conflictText("TC.Point")},
  };
}

class TypeConflictTest : public TypedMarshalTest, public ::testing::WithParamInterface<ConflictCase> {
 protected:
  static void SetUpTestSuite() {
    TypedMarshalTest::SetUpTestSuite();
    static std::once_flag once;
    std::call_once(once, [] { loadTypes(kLocalTypes); });
  }

  static ZOATypeCode_20_0* valueType(Kind kind) {
    switch (kind) {
      case Kind::any:
        return builtIn(ZOA::tk_any);
      case Kind::exception:
        return ZOA::getTC_ZOA_ZOAException_20_0();
      case Kind::typeCode:
        break;
    }
    return ZOA::getTC_ZOA_ZOATypeCode_20_0();
  }

  // The Int32 that an accepted value holds: the point's x or the fault's code.
  static int32_t int32Of(Kind kind, OwnedValue& value) {
    if (kind == Kind::any) {
      ZOAAny& any = value.as<ZOAAny>();
      EXPECT_EQ(any.typeCode, type("TC.Point"));
      return member<int32_t>(any.value, type("TC.Point"), "x");
    }
    ZOAExceptionRecord& record = value.as<ZOAExceptionRecord>();
    EXPECT_EQ(record.typeCode, type("TC.Fault"));
    return classMember<int32_t>(record, "code");
  }
};

TEST_P(TypeConflictTest, ConflictingDefinitionIsRefusedAndTheSameOneAccepted) {
  const ConflictCase& c = GetParam();
  {
    OwnedValue value(valueType(c.kind));
    if (c.failure.empty()) {
      decode(c.wire, value.type(), value.get());
      EXPECT_EQ(int32Of(c.kind, value), kContentAsInt32);
    } else {
      BlobReader reader(&m_bridge, c.wire);
      EXPECT_EQ(failureOf([&] { reader.read(value.type(), value.get()); }), c.failure);
    }
  }
  EXPECT_EQ(liveBlocksSinceStart(), 0) << "what was read is destroyed with the value";
  // The cache kept its own definitions.
  EXPECT_EQ(type("TC.Point")->getMemberCount(), 1u);
  EXPECT_EQ(type("TC.Inner")->getMemberCount(), 1u);
  EXPECT_EQ(type("TC.Fault")->getMemberCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TypeConflictTest, ::testing::ValuesIn(conflictCases()),
                         [](const ::testing::TestParamInfo<ConflictCase>& tested) {
                           return std::string(tested.param.name);
                         });

}  // namespace
}  // namespace marshal_test
