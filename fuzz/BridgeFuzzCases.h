#pragma once
// What the bridge-server fuzzer and its seed writer share: the stand-ins for the
// references of the stubs it exports, and the echo servant's interface.
//
// A stub's reference is its address, so it changes with every run and with every stub:
// seeds cannot name it. They name a stand-in of the same length instead, which the
// fuzzer replaces with the current stub's reference before it feeds the bytes in; the
// lengths on the wire stay right, and inputs that mutate the stand-in reach the
// unknown-reference paths.
#include <cstddef>
#include <string>

namespace bridge_fuzz {

// As long as a reference ("%016" PRIXPTR of the stub's address).
constexpr const char* kCalculatorStandIn = "@FUZZ-CALC-STUB@";
constexpr const char* kEchoStandIn = "@FUZZ-ECHO-STUB@";
constexpr size_t kReferenceLength = 16;
// The unsecure server's port (five digits) and this run's start stamp (twelve), for
// reference texts that lead back into the process.
constexpr const char* kPortStandIn = "@PRT@";
constexpr const char* kStampStandIn = "@FUZZ-STAMP@";

// The echo servant's interface: values that carry their own types, texts, sequences of
// structures and object references, in and back out again.
constexpr const char* kEchoInterface = "Fuzz.IEcho";
inline const char* echoTypesXml() {
  return R"(<types>
  <interface name="Fuzz.IEcho">
    <method name="any" returns="ZOA.Any">
      <param name="value" type="ZOA.Any"/>
    </method>
    <method name="calculator" returns="Demo.ICalculator">
      <param name="calculator" type="Demo.ICalculator"/>
    </method>
    <method name="texts" returns="ZOA.WString">
      <param name="wide" type="ZOA.WString"/>
      <param name="uni" type="ZOA.UString" dir="inout"/>
      <param name="plain" type="String" dir="out"/>
    </method>
    <method name="points" returns="Demo.Points">
      <param name="points" type="Demo.Points"/>
      <param name="numbers" type="Demo.Numbers" dir="inout"/>
    </method>
    <method name="getImplName" returns="String"/>
  </interface>
</types>)";
}

// Method indexes, in the order above and in calculator.xml.
enum EchoMethod : int { kEchoAny = 0, kEchoCalculator, kEchoTexts, kEchoPoints, kEchoGetImplName };
enum CalculatorMethod : int {
  kCalcAdd = 0, kCalcDivide, kCalcScale, kCalcConcat, kCalcSum, kCalcDigits, kCalcCentroid,
  kCalcGetImplName
};

}  // namespace bridge_fuzz
