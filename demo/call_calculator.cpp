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
#include <signal.h>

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
#include "zoahost/BridgeIdentity.h"
#include "zoahost/BridgeLibrary.h"
#include "zoahost/ClientOptions.h"
#include "zoahost/DefaultBridge.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The caller's own kernel: not the calculator's (zoahost's default is 1).
constexpr uint32_t kDefaultKernelId = 2;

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

// One call's exception record, emptied when the object goes.
class ExceptionRecord {
 public:
  ExceptionRecord() = default;
  ~ExceptionRecord() { ZOA::Values::clearException(record); }
  ExceptionRecord(const ExceptionRecord&) = delete;
  ExceptionRecord& operator=(const ExceptionRecord&) = delete;

  bool raised() const { return ZOA::Values::isRaised(record); }
  // "CLASS "TEXT"", then the class's data as far as this program knows it: the operand
  // of the calculator's error, the code of a system exception.
  std::string describe() {
    std::string text = std::string(record.typeCode ? record.typeCode->getName() : "(no class)") + " \"" +
                       ZOA::Values::getString(record.text) + "\"";
    if (record.typeCode && record.typeCode->getName() == kCalcError) {
      text += ", operand " + std::to_string(ZOA::Values::classMember<int32_t>(record, "operand"));
    } else if (const int32_t code = ZOA::Values::systemExceptionCode(record)) {
      text += ", code " + std::to_string(code);
    }
    return text;
  }

  ZOAExceptionRecord record{};

 private:
  static constexpr const char* kCalcError = "Demo.CalcError";
};

// A call that raised where it should not have: the bridge (or the peer) failed.
bool failed(const char* call, ExceptionRecord& exception) {
  if (!exception.raised()) return false;
  std::fprintf(stderr, "call_calculator: %s failed: %s\n", call, exception.describe().c_str());
  return true;
}

// The calls; false after the first that failed.
bool callCalculator(const ZOA::Component::ObjectRef& calc) {
  {
    int32_t a = 2, b = 40, sum = 0;
    void* args[] = {&a, &b};
    ExceptionRecord exception;
    calc.invoke(kAdd, args, &sum, &exception.record);
    if (failed("add", exception)) return false;
    std::printf("add(%d, %d) = %d\n", a, b, sum);
  }
  {
    int32_t dividend = 17, divisor = 5, remainder = 0, quotient = 0;
    void* args[] = {&dividend, &divisor, &remainder};
    ExceptionRecord exception;
    calc.invoke(kDivide, args, &quotient, &exception.record);
    if (failed("divide", exception)) return false;
    std::printf("divide(%d, %d) = %d, remainder %d\n", dividend, divisor, quotient, remainder);
  }
  {
    ZOA::ZOATypeCode_20_0* stringType = ZOA::getTC_ZOA_ZOAString_20_0();
    ZOA::Values::OwnedValue left(stringType), right(stringType), joined(stringType);
    ZOA::Values::setString(left.as<ZOAString>(), "Hello, ");
    ZOA::Values::setString(right.as<ZOAString>(), "world");
    void* args[] = {left.get(), right.get()};
    ExceptionRecord exception;
    calc.invoke(kConcat, args, joined.get(), &exception.record);
    if (failed("concat", exception)) return false;
    std::printf("concat(\"%s\", \"%s\") = \"%s\"\n", ZOA::Values::getString(left.as<ZOAString>()).c_str(),
                ZOA::Values::getString(right.as<ZOAString>()).c_str(),
                ZOA::Values::getString(joined.as<ZOAString>()).c_str());
  }
  {
    // The calculator declares Demo.CalcError for this: it arrives in the record, and
    // the out parameter and the return value stay as they were.
    int32_t dividend = 7, divisor = 0, remainder = 0, quotient = 0;
    void* args[] = {&dividend, &divisor, &remainder};
    ExceptionRecord exception;
    calc.invoke(kDivide, args, &quotient, &exception.record);
    if (exception.raised()) {
      std::printf("divide(%d, %d) raised %s\n", dividend, divisor, exception.describe().c_str());
    } else {
      std::printf("divide(%d, %d) = %d, remainder %d (no exception)\n", dividend, divisor, quotient, remainder);
    }
  }
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const zoahost::ClientOptions options =
      zoahost::parseClientOptions(argc, argv, "call_calculator", kUsage, zoahost::defaultBridge(), kDefaultKernelId);
  const zoahost::ReferenceInput reference = zoahost::referenceOf(options);
  if (!reference.read()) {
    std::fprintf(stderr, "call_calculator: %s\n", reference.error.c_str());
    return kExitUsage;
  }
  const std::string& referenceText = reference.text;
  std::string error;

  // A peer that goes away mid-call must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  // The bridge starts its kwe-secure server too, which needs an identity.
  zoahost::BridgeIdentity identity;
  if (!identity.setUp(zoahost::BridgeIdentity::Policy::kUnlessConfigured, "", &error)) {
    std::fprintf(stderr, "call_calculator: %s\n", error.c_str());
    return kExitFailed;
  }
  try {
    zoasamples::loadCalculatorTypes();  // the proxy's interface must be known here too
  } catch (const ZOA::ZOAException_20& e) {
    std::fprintf(stderr, "call_calculator: cannot load the calculator's types: %s\n", e.getText().c_str());
    return kExitFailed;
  }

  int status = kExitOk;
  {
    zoahost::BridgeLibrary bridge;
    if (!bridge.start(options.bridge, options.kernelId, &error)) {
      std::fprintf(stderr, "call_calculator: %s\n", error.c_str());
      return kExitFailed;
    }
    ZOA::Component::ObjectRef calc = bridge.proxy(zoasamples::kCalculatorInterface, referenceText, &error);
    if (!calc) {
      std::fprintf(stderr, "call_calculator: %s\n", error.c_str());
      status = kExitFailed;
    } else {
      if (!callCalculator(calc)) status = kExitFailed;
      calc.reset();  // the last reference: the proxy gives its remote reference back
      std::printf("released the proxy, objectCount=%d\n", bridge.objectCount());
    }
    bridge.cleanup();
    std::printf("cleanup done\n");
  }
  return status;
}
