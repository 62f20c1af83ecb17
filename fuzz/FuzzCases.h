#pragma once
// The types the marshal fuzzer reads and the values its seed corpus is made of. The first
// byte of an input picks one of the harness's types, or (kDefinedType) says that the blob
// starts with a type code, name and definition as an Any carries it, and that a value of
// that type follows: so inputs can define their own types, as a peer can in an Any.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/ConverterTables.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAValues.h"

namespace marshal_fuzz {

using ZOA::ZOATypeCode_20_0;
using ZOA::Values::OwnedValue;

inline ZOATypeCode_20_0* type(const std::string& name) {
  return ZOA::getCachedTypeCode_20_0(name, false).get();  // type codes live for the process
}

// The selector byte of an input whose blob defines the type it is read into.
constexpr uint8_t kDefinedType = 0xFF;

// `levels` structures named prefix0..prefix<levels>, each holding two members of the one
// before: the last one's values encode to nothing but have 2^levels parts.
inline std::string doublingTypes(const std::string& prefix, int levels) {
  std::string xml = "<types><struct name=\"" + prefix + "0\"/>";
  for (int i = 1; i <= levels; ++i) {
    const std::string inner = prefix + std::to_string(i - 1);
    xml += "<struct name=\"" + prefix + std::to_string(i) + "\"><member name=\"a\" type=\"" +
           inner + "\"/><member name=\"b\" type=\"" + inner + "\"/></struct>";
  }
  return xml + "</types>";
}

// A 32-bit little-endian length followed by the text.
inline std::string prefixed(const std::string& text) {
  const auto n = static_cast<uint32_t>(text.size());
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return out + text;
}

// A seed written as bytes: values the writer cannot produce (kinds without converter,
// counts without elements, types that only the blob defines).
struct RawSeed {
  uint8_t selector;  // an index into FuzzSetup::types, or kDefinedType
  std::string blob;
};

struct FuzzCase {
  std::string typeName;
  std::function<void(OwnedValue&)> seed;  // fills a value for the seed corpus
};

// The bridge record and the fuzzed types, set up once.
struct FuzzSetup {
  // Shared, as initialisation makes it: proxies that Interface values build hold a share.
  const std::shared_ptr<ZOA::Framework::Remoting::ThriftRpc::ThriftRpcBridgeData> bridgeShare =
      std::make_shared<ZOA::Framework::Remoting::ThriftRpc::ThriftRpcBridgeData>();
  ZOA::Framework::Remoting::ThriftRpc::ThriftRpcBridgeData& bridge = *bridgeShare;
  std::vector<FuzzCase> cases;
  // The types the selector byte picks from: those of the cases first, then every other
  // type the harness defines and the built-ins.
  std::vector<ZOATypeCode_20_0*> types;
  std::vector<RawSeed> rawSeeds;

  uint8_t indexOf(const std::string& name) const {
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i]->getName() == name) return static_cast<uint8_t>(i);
    }
    std::abort();
  }

  FuzzSetup() {
    ZOA::Framework::Remoting::ThriftRpc::fillConverterTables(bridge);
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(R"(<types>
      <struct name="F.Pair"><member name="a" type="ZOA.Int8"/><member name="b" type="ZOA.Int32"/></struct>
      <sequence name="F.PairSeq" of="F.Pair"/>
      <sequence name="F.Int32Seq" of="ZOA.Int32"/>
      <sequence name="F.BoolSeq" of="ZOA.Bool"/>
      <sequence name="F.StringSeq" of="ZOA.ZOAString"/>
      <sequence name="F.UStringSeq" of="ZOA.UString"/>
      <vector name="F.WCharVec" of="ZOA.WChar"/>
      <array name="F.Real64x4" of="ZOA.Real64" length="4"/>
      <array name="F.StringX2" of="ZOA.ZOAString" length="2"/>
      <enum name="F.Colour"><member name="red"/><member name="green"/><member name="blue"/></enum>
      <sequence name="F.ColourSeq" of="F.Colour"/>
      <struct name="F.Holder">
        <member name="tag" type="ZOA.Int16"/><member name="value" type="ZOA.Any"/>
        <member name="names" type="F.StringSeq"/><member name="wide" type="ZOA.WString"/>
        <member name="uni" type="ZOA.UString"/><member name="tc" type="ZOA.ZOATypeCode"/>
      </struct>
      <sequence name="F.HolderSeq" of="F.Holder"/>
      <exception name="F.B" base="ZOA.ZOAException"><member name="code" type="ZOA.Int32"/></exception>
      <exception name="F.C" base="F.B">
        <member name="flag" type="ZOA.Int8"/><member name="detail" type="ZOA.ZOAString"/>
      </exception>
      <struct name="F.Empty"/>
      <sequence name="F.EmptySeq" of="F.Empty"/>
      <array name="F.EmptyX3" of="F.Empty" length="3"/>
      <sequence name="F.EmptyX3Seq" of="F.EmptyX3"/>
      <sequence name="F.AnySeq" of="ZOA.Any"/>
    </types>)", true, nullptr);
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(doublingTypes("F.D", 12), true, nullptr);
    std::string chain = "<types>";
    for (int i = 0; i < 256; ++i) {
      chain += "<struct name=\"F.L" + std::to_string(i) + "\"><member name=\"m\" type=\"" +
               (i == 255 ? std::string("ZOA.Int32") : "F.L" + std::to_string(i + 1)) +
               "\"/></struct>";
    }
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(chain + "</types>", true, nullptr);

    using namespace ZOA::Values;
    cases = {
        {"F.Int32Seq",
         [](OwnedValue& v) {
           auto* e = static_cast<int32_t*>(allocSequence(v.as<ZOASequence>(), type("ZOA.Int32"), 3));
           e[0] = 1, e[1] = -2, e[2] = 3;
         }},
        {"F.BoolSeq", [](OwnedValue& v) { allocSequence(v.as<ZOASequence>(), type("ZOA.Bool"), 2); }},
        {"F.StringSeq",
         [](OwnedValue& v) {
           void* e = allocSequence(v.as<ZOASequence>(), type("ZOA.ZOAString"), 2);
           setString(static_cast<ZOAString*>(e)[0], "abc");
         }},
        {"F.UStringSeq",
         [](OwnedValue& v) {
           void* e = allocSequence(v.as<ZOASequence>(), type("ZOA.UString"), 1);
           setUString(e, icu::UnicodeString(u"ab"));
         }},
        {"F.WCharVec",
         [](OwnedValue& v) {
           auto* e = static_cast<uint16_t*>(allocSequence(v.as<ZOASequence>(), type("ZOA.WChar"), 1));
           e[0] = 0x20AC;
         }},
        {"F.Real64x4", [](OwnedValue& v) { static_cast<double*>(v.get())[1] = -0.5; }},
        {"F.StringX2", [](OwnedValue& v) { setString(static_cast<ZOAString*>(v.get())[1], "x"); }},
        {"F.ColourSeq", [](OwnedValue& v) { allocSequence(v.as<ZOASequence>(), type("F.Colour"), 2); }},
        {"F.PairSeq", [](OwnedValue& v) { allocSequence(v.as<ZOASequence>(), type("F.Pair"), 2); }},
        {"F.HolderSeq",
         [](OwnedValue& v) {
           ZOATypeCode_20_0* h = type("F.Holder");
           void* e = allocSequence(v.as<ZOASequence>(), h, 2);
           void* inner = setAny(member<ZOAAny>(e, h, "value"), type("F.Int32Seq"));
           allocSequence(*static_cast<ZOASequence*>(inner), type("ZOA.Int32"), 2);
           allocSequence(member<ZOASequence>(e, h, "names"), type("ZOA.ZOAString"), 1);
           setWString(member<ZOAWString>(e, h, "wide"), u"w");
           member<ZOATypeCode_20_0*>(e, h, "tc") = ZOA::TypeCodeRef::retain(type("F.Pair")).detach();
         }},
        {"ZOA.Any",
         [](OwnedValue& v) { setString(*static_cast<ZOAString*>(setAny(v.as<ZOAAny>(), type("ZOA.ZOAString"))), "s"); }},
        {"ZOA.ZOATypeCode",
         [](OwnedValue& v) { v.as<ZOATypeCode_20_0*>() = ZOA::TypeCodeRef::retain(type("F.Holder")).detach(); }},
        {"ZOA.ZOAException",
         [](OwnedValue& v) {
           ZOAExceptionRecord& e = v.as<ZOAExceptionRecord>();
           raiseException(e, type("F.C"), "outer");
           setString(classMember<ZOAString>(e, "detail"), "d");
           e.nested = static_cast<ZOAExceptionRecord*>(std::calloc(1, sizeof(ZOAExceptionRecord)));
           raiseException(*e.nested, type("F.B"), "inner");
         }},
        {"ZOA.ZOAResult",
         [](OwnedValue& v) {
           ZOAResult_20_0& r = v.as<ZOAResult_20_0>();
           r.errorCode = 5;
           r.chained = static_cast<ZOAResult_20_0*>(std::calloc(1, sizeof(ZOAResult_20_0)));
           void* anys = allocSequence(r.chained->anys, type("ZOA.Any"), 1);
           *static_cast<int32_t*>(setAny(*static_cast<ZOAAny*>(anys), type("ZOA.Int32"))) = 7;
         }},
    };
    cases.push_back({"F.EmptySeq", [](OwnedValue& v) { allocSequence(v.as<ZOASequence>(), type("F.Empty"), 5); }});
    cases.push_back({"F.EmptyX3Seq",
                     [](OwnedValue& v) { allocSequence(v.as<ZOASequence>(), type("F.EmptyX3"), 2); }});
    cases.push_back({"ZOA.Any", [](OwnedValue& v) { setAny(v.as<ZOAAny>(), type("F.D12")); }});
    cases.push_back({"F.AnySeq",
                     [](OwnedValue& v) {
                       void* e = allocSequence(v.as<ZOASequence>(), type("ZOA.Any"), 2);
                       *static_cast<int32_t*>(setAny(static_cast<ZOAAny*>(e)[0], type("F.L0"))) = 7;
                       setAny(static_cast<ZOAAny*>(e)[1], type("F.EmptyX3"));
                     }});
    for (const FuzzCase& c : cases) types.push_back(type(c.typeName));
    for (const char* name :
         {"F.Pair", "F.Holder", "F.Colour", "F.Empty", "F.EmptyX3", "F.D12", "F.L0", "F.L128",
          "ZOA.Int8", "ZOA.UInt8", "ZOA.Int16", "ZOA.UInt16", "ZOA.Int32", "ZOA.UInt32",
          "ZOA.Int64", "ZOA.UInt64", "ZOA.Real32", "ZOA.Real64", "ZOA.Char", "ZOA.ZOAString",
          "ZOA.WChar", "ZOA.WString", "ZOA.Bool", "ZOA.UChar", "ZOA.UString"}) {
      types.push_back(type(name));
    }

    // Types that only the blob defines, in an Any and as the type read.
    const std::string natives =
        "<types><native name=\"F.N\" kind=\"native\"/>"
        "<array name=\"F.NX\" of=\"F.N\" length=\"536870911\"/></types>";
    rawSeeds = {
        {indexOf("ZOA.Any"), prefixed("F.NX") + prefixed(natives)},
        {indexOf("ZOA.Any"), prefixed("F.G20") + prefixed(doublingTypes("F.G", 20))},
        // Defines types up to 2^40 parts but names a small one: one digit away from the rest.
        {indexOf("ZOA.Any"), prefixed("F.H12") + prefixed(doublingTypes("F.H", 40))},
        {indexOf("F.EmptySeq"), std::string("\xff\xff\xff\x7f", 4)},
        {kDefinedType, prefixed("F.G20") + prefixed(doublingTypes("F.G", 20))},
        {kDefinedType, prefixed("F.P") +
                           prefixed("<types><struct name=\"F.P\"><member name=\"s\" "
                                    "type=\"ZOA.ZOAString\"/><member name=\"q\" "
                                    "type=\"F.EmptySeq\"/></struct></types>") +
                           prefixed("ab") + std::string("\x03\0\0\0", 4)},
        {kDefinedType, prefixed("F.Holder") + prefixed("")},
    };
  }
};

inline FuzzSetup& setup() {
  static FuzzSetup s;
  return s;
}

}  // namespace marshal_fuzz
