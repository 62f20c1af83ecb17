#pragma once
// The types the marshal fuzzer reads and the values its seed corpus is made of. The first
// byte of an input picks the type; the rest is the blob.
#include <cstdlib>
#include <functional>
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

struct FuzzCase {
  std::string typeName;
  std::function<void(OwnedValue&)> seed;  // fills a value for the seed corpus
};

// The bridge record and the fuzzed types, set up once.
struct FuzzSetup {
  ZOA::Framework::Remoting::ThriftRpc::ThriftRpcBridgeData bridge;
  std::vector<FuzzCase> cases;
  std::vector<ZOATypeCode_20_0*> types;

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
    </types>)", true, nullptr);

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
    for (const FuzzCase& c : cases) types.push_back(type(c.typeName));
  }
};

inline FuzzSetup& setup() {
  static FuzzSetup s;
  return s;
}

}  // namespace marshal_fuzz
