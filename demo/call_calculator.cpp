// call_calculator: calls the sample calculator of another process through the bridge's
// outgoing side. It loads the bridge the way a kernel does, turns the calculator's
// reference text into a proxy through the descriptor's getZOABinProxy and calls the
// proxy's invoke operation like any local ZOABinary object: add, divide with its out
// parameter, concat, and a division by zero whose declared exception arrives in the
// exception record. Then it releases the proxy and cleans the bridge up.
//
//   call_calculator [options] REF-OR-FILE      a reference text, or a file whose first
//                                              line holds one
//   call_calculator [options] --ref-file FILE  the first line of FILE (as written by
//                                              zoahost serve --ref-file FILE)
//
// Exit status: 0 success, 1 a bridge failure (loading, initialising, the proxy, a call
// that did not reach the calculator), 2 bad usage (options, the reference file).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "samples/Calculator.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"
#include "zoahost/BridgeLibrary.h"
#include "zoahost/ClientProgram.h"
#include "zoahost/ExceptionRecord.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;

// The caller's own kernel: not the calculator's (zoahost's default is 1).
constexpr uint32_t kDefaultKernelId = 2;

// The calculator's declared exception.
constexpr const char* kCalcError = "Demo.CalcError";

// Method indexes of Demo.ICalculator (SampleComponents/types/calculator.xml).
constexpr int32_t kAdd = 0;
constexpr int32_t kDivide = 1;
constexpr int32_t kConcat = 3;

const char kUsage[] =
    "usage: call_calculator [options] (REF-OR-FILE | --ref-file FILE)\n"
    "  REF-OR-FILE       the calculator's reference text, as zoahost serve prints it, or a\n"
    "                    file whose first line holds one\n"
    "  --ref-file FILE   read the reference text from the first line of FILE\n"
    "options:\n"
    "  --bridge PATH     the bridge library to load (default: the one built with this program)\n"
    "  --kernel-id N     this process's kernel id, decimal or 0x-hexadecimal (default 2)\n"
    "  --help            this text\n";

// "CLASS "TEXT"", then the class's data as far as this program knows it: the operand of
// the calculator's error, the code of a system exception.
std::string describe(zoahost::ExceptionRecord& exception) {
  std::string text = exception.className() + " \"" + exception.text() + "\"";
  if (exception.className() == kCalcError) {
    text += ", operand " + std::to_string(ZOA::Values::classMember<int32_t>(exception.record, "operand"));
  } else if (exception.isSystemException()) {
    text += ", code " + std::to_string(exception.systemExceptionCode());
  }
  return text;
}

// A call that raised where it should not have: the bridge (or the peer) failed; the
// second line says why.
bool failed(const zoahost::ClientProgram& client, const char* call, zoahost::ExceptionRecord& exception) {
  if (!exception.raised()) return false;
  std::fprintf(stderr, "call_calculator: %s failed: %s\n", call, describe(exception).c_str());
  const std::string why = client.diagnosis(exception);
  if (!why.empty()) std::fprintf(stderr, "call_calculator: %s\n", why.c_str());
  return true;
}

// The calls; false after the first that failed.
bool callCalculator(const zoahost::ClientProgram& client, const ZOA::Component::ObjectRef& calc) {
  {
    int32_t a = 2, b = 40, sum = 0;
    void* args[] = {&a, &b};
    zoahost::ExceptionRecord exception;
    calc.invoke(kAdd, args, &sum, &exception.record);
    if (failed(client, "add", exception)) return false;
    std::printf("add(%d, %d) = %d\n", a, b, sum);
  }
  {
    int32_t dividend = 17, divisor = 5, remainder = 0, quotient = 0;
    void* args[] = {&dividend, &divisor, &remainder};
    zoahost::ExceptionRecord exception;
    calc.invoke(kDivide, args, &quotient, &exception.record);
    if (failed(client, "divide", exception)) return false;
    std::printf("divide(%d, %d) = %d, remainder %d\n", dividend, divisor, quotient, remainder);
  }
  {
    ZOA::ZOATypeCode_20_0* stringType = ZOA::getTC_ZOA_ZOAString_20_0();
    ZOA::Values::OwnedValue left(stringType), right(stringType), joined(stringType);
    ZOA::Values::setString(left.as<ZOAString>(), "Hello, ");
    ZOA::Values::setString(right.as<ZOAString>(), "world");
    void* args[] = {left.get(), right.get()};
    zoahost::ExceptionRecord exception;
    calc.invoke(kConcat, args, joined.get(), &exception.record);
    if (failed(client, "concat", exception)) return false;
    std::printf("concat(\"%s\", \"%s\") = \"%s\"\n", ZOA::Values::getString(left.as<ZOAString>()).c_str(),
                ZOA::Values::getString(right.as<ZOAString>()).c_str(),
                ZOA::Values::getString(joined.as<ZOAString>()).c_str());
  }
  {
    // The calculator declares Demo.CalcError for this: it arrives in the record, and
    // the out parameter and the return value stay as they were.
    int32_t dividend = 7, divisor = 0, remainder = 0, quotient = 0;
    void* args[] = {&dividend, &divisor, &remainder};
    zoahost::ExceptionRecord exception;
    calc.invoke(kDivide, args, &quotient, &exception.record);
    if (exception.raised()) {
      std::printf("divide(%d, %d) raised %s\n", dividend, divisor, describe(exception).c_str());
    } else {
      std::printf("divide(%d, %d) = %d, remainder %d (no exception)\n", dividend, divisor, quotient, remainder);
    }
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zoahost::ClientProgram client(argc, argv, "call_calculator", kUsage, kDefaultKernelId);
  try {
    zoasamples::loadCalculatorTypes();  // the proxy's interface must be known here too
  } catch (const ZOA::ZOAException_20& e) {
    std::fprintf(stderr, "call_calculator: cannot load the calculator's types: %s\n", e.getText().c_str());
    return kExitFailed;
  }
  if (!client.start()) return kExitFailed;

  int status = kExitOk;
  zoahost::BridgeLibrary& bridge = client.bridge();
  std::string error;
  ZOA::Component::ObjectRef calc = bridge.proxy(zoasamples::kCalculatorInterface, client.referenceText(), &error);
  if (!calc) {
    std::fprintf(stderr, "call_calculator: %s\n", error.c_str());
    status = kExitFailed;
  } else {
    if (!callCalculator(client, calc)) status = kExitFailed;
    calc.reset();  // the last reference: the proxy gives its remote reference back
    std::printf("released the proxy, objectCount=%d\n", bridge.objectCount());
  }
  bridge.cleanup();
  std::printf("cleanup done\n");
  return status;
}
