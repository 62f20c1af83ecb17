#pragma once
// The types the JSON fuzzer converts into, and the seed corpus's documents. The first
// byte of an input picks the type, the rest is the JSON text, as zoahost call reads an
// argument or a --json-lines line (ValueJson::parse, then the conversion).
#include <string>
#include <vector>

#include "samples/Calculator.h"
#include "ZOA/TypeCodeCache.h"

namespace json_fuzz {

// Types of every shape the mapping reads: the sample calculator's, the built-in kinds,
// and types that contain themselves (Anys in sequences, a sequence of itself).
inline const std::vector<ZOA::TypeCodeRef>& types() {
  static const std::vector<ZOA::TypeCodeRef> loaded = [] {
    zoasamples::loadCalculatorTypes();
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(R"(<types>
  <enum name="JsonFuzz.Color"><member name="Red"/><member name="Green"/></enum>
  <sequence name="JsonFuzz.Nest" of="JsonFuzz.Nest"/>
  <sequence name="JsonFuzz.Anys" of="Any"/>
  <array name="JsonFuzz.Pair" of="Int16" length="2"/>
  <exception name="JsonFuzz.Failure" base="Demo.CalcError"><member name="color" type="JsonFuzz.Color"/></exception>
  <struct name="JsonFuzz.All">
    <member name="u8" type="UInt8"/><member name="i64" type="Int64"/><member name="u64" type="UInt64"/>
    <member name="r32" type="Real32"/><member name="c" type="Char"/><member name="wc" type="WChar"/>
    <member name="s" type="String"/><member name="ws" type="WString"/><member name="us" type="UString"/>
    <member name="b" type="Bool"/><member name="color" type="JsonFuzz.Color"/><member name="pair" type="JsonFuzz.Pair"/>
    <member name="t" type="TypeCode"/><member name="calc" type="Demo.ICalculator"/>
  </struct>
</types>)",
                                                     true, nullptr);
    std::vector<ZOA::TypeCodeRef> list;
    for (const char* name : {"Demo.Point", "Demo.Points", "Demo.Numbers", "ZOA.Any", "ZOA.ZOAResult",
                             "ZOA.ZOAException", "JsonFuzz.Nest", "JsonFuzz.Anys", "JsonFuzz.All", "JsonFuzz.Failure",
                             "ZOA.Real64", "ZOA.ZOAString"}) {
      list.push_back(ZOA::getCachedTypeCode_20_0(name, false));
    }
    return list;
  }();
  return loaded;
}

// Seed documents, each with the index of the type it is meant for.
struct Seed {
  unsigned char type;
  std::string json;
};

inline std::vector<Seed> seeds() {
  std::vector<Seed> list = {
      {0, R"({"x": 1.5, "y": -2e3})"},
      {1, R"([{"x": 0, "y": 0}, {"x": 2, "y": 4}])"},
      {2, "[1, 2, 3, -2147483648, 1e3]"},
      {3, R"({"type": "JsonFuzz.Anys", "value": [{"type": "Int32", "value": 5}, null]})"},
      {4, R"({"errorCode": 1, "tableId": 2, "messageId": 3, "values": [null], "chained": {"errorCode": 4}})"},
      {5, R"({"class": "Demo.CalcError", "text": "t", "members": {"operand": 7}, "nested": null})"},
      {6, "[[], [[]], [[[]]]]"},
      {7, R"([{"type": "Demo.Point", "value": {"x": 1, "y": 2}}, {"type": "UInt64", "value": "18446744073709551615"}])"},
      {8, R"({"u8": 255, "i64": "-9223372036854775808", "u64": 9007199254740993, "r32": 0.1, "c": "\u00e9",
            "wc": "\u20ac", "s": "gr\u00fc\u00df", "ws": "\ud83d\ude00", "us": "x", "b": true, "color": "Green",
            "pair": [1, -2], "t": "Demo.Point", "calc": null})"},
      {9, R"({"class": "JsonFuzz.Failure", "members": {"operand": 1, "color": 1}})"},
      {10, "1e400"},
      {11, "\"\\ud800 unpaired\""},
      {11, "\"\xff\xfe ill-formed\""},
      {0, R"({"x": 1, "x": 2})"},
  };
  list.push_back({6, std::string(600, '[') + std::string(600, ']')});
  list.push_back({3, std::string(60000, '[')});
  return list;
}

}  // namespace json_fuzz
