#include "CallCommand.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "samples/Calculator.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/Json/ValueJson.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"
#include "zoahost/BridgeIdentity.h"
#include "zoahost/BridgeLibrary.h"
#include "zoahost/ClientOptions.h"
#include "zoahost/DefaultBridge.h"
#include "zoahost/ReferenceInput.h"

namespace zoahost {

namespace {

using ZOA::Json::Document;
using ZOA::Json::JsonValueError;
using ZOA::Json::ParsedJson;
using ZOA::Json::ValueJson;

constexpr int kExitOk = 0;
constexpr int kExitDeclaredException = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBridgeFailure = 3;

// The caller's own kernel: not the served objects' (zoahost serve's default is 1).
constexpr uint32_t kDefaultKernelId = 2;
// The key of the return value in the printed object; no parameter can have it, since
// parameter names are identifiers.
constexpr const char* kReturnKey = "$return";
// The host's system exception: a bridge failure, local or the peer's.
constexpr const char* kSystemExceptionClass = "ZOA.ZOASystemException";
// More calls than a quick check of a link needs would only hide a typo in the count.
constexpr long kMaxRepeat = 1000000;

const char kUsageLine[] =
    "usage: zoahost [options] call [--types FILE.xml]... --interface NAME REF-OR-FILE METHOD [JSON-ARG]...\n";

struct CallOptions {
  std::string bridge = zoahost::defaultBridge();
  uint32_t kernelId = kDefaultKernelId;
  std::string resource;
  std::vector<std::string> typeFiles;
  std::string interfaceName;
  std::string referenceOrFile;
  std::string method;
  std::vector<std::string> arguments;
  long repeat = 0;  // 0: one call, no summary
  bool jsonLines = false;
};

// A bad command line or argument: the message for standard error, status 2.
struct UsageError {
  std::string message;
};

// Options that take a value; the value is never the command.
bool takesValue(const std::string& arg) {
  return arg == "--bridge" || arg == "--kernel-id" || arg == "--resource" || arg == "--types" ||
         arg == "--interface" || arg == "--repeat";
}

CallOptions parseCallOptions(int argc, char** argv) {
  CallOptions options;
  std::vector<std::string> positional;
  bool sawCommand = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{"option " + arg + " needs a value"};
      return argv[++i];
    };
    // JSON arguments may begin with a minus ("-5"): only "--" starts an option.
    if (optionsEnded || arg.rfind("--", 0) != 0) {
      if (!sawCommand && arg == "call") {
        sawCommand = true;
      } else {
        positional.push_back(arg);
      }
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--bridge") {
      options.bridge = value();
    } else if (arg == "--kernel-id") {
      const std::string text = value();
      if (!parseKernelId(text, &options.kernelId)) {
        throw UsageError{"bad kernel id '" + text + "' (expected an unsigned 32-bit number)"};
      }
    } else if (arg == "--resource") {
      options.resource = value();
    } else if (arg == "--types") {
      options.typeFiles.push_back(value());
    } else if (arg == "--interface") {
      options.interfaceName = value();
    } else if (arg == "--repeat") {
      const std::string text = value();
      char* end = nullptr;
      errno = 0;
      options.repeat = std::strtol(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || errno != 0 || options.repeat < 1 || options.repeat > kMaxRepeat) {
        throw UsageError{"bad --repeat '" + text + "' (expected a count from 1 to " + std::to_string(kMaxRepeat) +
                         ")"};
      }
    } else if (arg == "--json-lines") {
      options.jsonLines = true;
    } else {
      throw UsageError{"unknown option '" + arg + "' of call"};
    }
  }
  if (options.interfaceName.empty()) throw UsageError{"call needs --interface NAME"};
  if (positional.size() < 2) {
    throw UsageError{"call needs a reference text (or a file holding one) and a method"};
  }
  options.referenceOrFile = positional[0];
  options.method = positional[1];
  options.arguments.assign(positional.begin() + 2, positional.end());
  if (options.jsonLines && !options.arguments.empty()) {
    throw UsageError{"with --json-lines the arguments come from standard input, one JSON array per line"};
  }
  if (options.jsonLines && options.repeat > 0) throw UsageError{"--repeat and --json-lines do not go together"};
  return options;
}

// A reference text as the argument, or the first line of the file it names. A text the
// bridge will refuse is handed to it all the same: its refusal is what the call reports.
std::string referenceText(const std::string& referenceOrFile) {
  const ReferenceInput input = readReference(referenceOrFile);
  if (!input.read()) throw UsageError{input.error};
  return input.text;
}

void loadTypes(const std::vector<std::string>& typeFiles) {
  try {
    zoasamples::loadCalculatorTypes();  // compiled in, as in zoahost serve
  } catch (const ZOA::ZOAException_20& e) {
    throw UsageError{"cannot load the calculator's types: " + e.getText()};
  }
  for (const std::string& file : typeFiles) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
      throw UsageError{"cannot read the type file " + file + ": " + std::strerror(errno)};
    }
    try {
      ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(text.str(), true, nullptr);
    } catch (const ZOA::ZOAException_20& e) {
      throw UsageError{"invalid type file " + file + ": " + e.getText()};
    }
  }
}

// One method of the interface, as the call needs it.
class Signature {
 public:
  Signature(const ZOA::TypeCodeRef& interfaceType, const std::string& method) : m_type(interfaceType) {
    int32_t index = m_type->findMethod(method);
    if (index < 0 && !method.empty() && method.size() < 10 &&
        method.find_first_not_of("0123456789") == std::string::npos) {
      const long n = std::strtol(method.c_str(), nullptr, 10);
      if (n < static_cast<long>(m_type->getMethodCount())) index = static_cast<int32_t>(n);
    }
    if (index < 0) {
      std::string names;
      for (uint32_t i = 0; i < m_type->getMethodCount(); ++i) names += (i ? ", " : "") + m_type->getMethodName(i);
      throw UsageError{"no method '" + method + "' in " + m_type->getName() +
                       " (its methods, by name or by index from 0: " + names + ")"};
    }
    m_index = static_cast<uint32_t>(index);
  }

  int32_t index() const { return static_cast<int32_t>(m_index); }
  uint32_t count() const { return m_type->getParameterCount(m_index); }
  int32_t direction(uint32_t p) const { return m_type->getParameterDirection(m_index, p); }
  ZOA::ZOATypeCode_20_0* parameterType(uint32_t p) const { return m_type->getParameterType(m_index, p); }
  const std::string& parameterName(uint32_t p) const { return m_type->getParameterName(m_index, p); }
  ZOA::ZOATypeCode_20_0* returnType() const { return m_type->getMethodReturnType(m_index); }
  bool returnsValue() const { return returnType()->getKind() != ZOA::tk_void; }

  size_t inputCount() const {
    size_t n = 0;
    for (uint32_t p = 0; p < count(); ++p) n += direction(p) != ZOA::dir_out ? 1 : 0;
    return n;
  }

  // "Int32 divide(Int32 dividend, Int32 divisor, out Int32 remainder)".
  std::string text() const {
    std::string out = ValueJson::displayName(returnType()) + " " + m_type->getMethodName(m_index) + "(";
    for (uint32_t p = 0; p < count(); ++p) {
      if (p) out += ", ";
      if (direction(p) == ZOA::dir_out) out += "out ";
      if (direction(p) == ZOA::dir_inout) out += "inout ";
      out += ValueJson::displayName(parameterType(p)) + " " + parameterName(p);
    }
    return out + ")";
  }

 private:
  ZOA::TypeCodeRef m_type;
  uint32_t m_index = 0;
};

// Interface values through this process's bridge: texts become proxies, and objects
// received are handed on by the reference they were made from (proxy optimisation).
class BridgeInterfaceTexts : public ZOA::Json::InterfaceTexts {
 public:
  explicit BridgeInterfaceTexts(BridgeLibrary& bridge) : m_bridge(bridge) {}

  std::string textOf(const ZOA::ZOATypeCode_20_0* interfaceType, ZOABinaryObject* object) override {
    std::string error;
    const std::string text = m_bridge.referenceTextOf(interfaceType, object, &error);
    if (text.empty()) throw std::runtime_error(error);
    return text;
  }
  ZOABinaryObject* objectOf(const ZOA::ZOATypeCode_20_0* interfaceType, const std::string& text) override {
    std::string error;
    ZOA::Component::ObjectRef object = m_bridge.proxy(interfaceType->getName(), text, &error);
    if (!object) throw std::runtime_error(error);
    return object.detach();
  }

 private:
  BridgeLibrary& m_bridge;
};

// One call's exception record, emptied when the object goes.
class ExceptionRecord {
 public:
  ExceptionRecord() = default;
  ~ExceptionRecord() { ZOA::Values::clearException(record); }
  ExceptionRecord(const ExceptionRecord&) = delete;
  ExceptionRecord& operator=(const ExceptionRecord&) = delete;
  ZOAExceptionRecord record{};
};

// What one call came to: its status and its JSON ({"exception": ...} for a declared
// exception, {"systemException": {"code", "text"}} for a bridge failure).
struct Outcome {
  int status = kExitOk;
  Document json;
};

Document errorLine(const std::string& text) {
  Document out = Document::object();
  out["error"] = text;
  return out;
}

std::string dump(const Document& json) { return json.dump(-1, ' ', false, Document::error_handler_t::replace); }

// A wrong argument count: what the method takes, with its signature.
std::string countMessage(const Signature& signature, size_t given) {
  return "expected " + std::to_string(signature.inputCount()) + " argument" +
         (signature.inputCount() == 1 ? "" : "s") + " (in and inout), got " + std::to_string(given) + ": " +
         signature.text();
}

// The in and inout values of one call: a parsed text each (the command line), or the
// elements of one parsed array (a line of --json-lines).
struct CallInputs {
  std::vector<ParsedJson> separate;
  const ParsedJson* array = nullptr;

  size_t size() const { return array ? array->document.size() : separate.size(); }
  void convert(size_t i, const ZOA::ZOATypeCode_20_0* type, void* value, const std::string& name,
               BridgeInterfaceTexts& interfaces) const {
    if (array) {
      ValueJson::fromParsedElement(type, *array, i, value, name, &interfaces);
    } else {
      ValueJson::fromParsed(type, separate[i], value, name, &interfaces);
    }
  }
};

// The arguments of one call, in or inout, converted; out parameters get empty memory.
std::vector<ZOA::Values::OwnedValue> buildArguments(const Signature& signature, const CallInputs& inputs,
                                                   BridgeInterfaceTexts& interfaces) {
  if (inputs.size() != signature.inputCount()) throw UsageError{countMessage(signature, inputs.size())};
  std::vector<ZOA::Values::OwnedValue> values;
  size_t next = 0;
  for (uint32_t p = 0; p < signature.count(); ++p) {
    values.emplace_back(signature.parameterType(p));
    if (signature.direction(p) == ZOA::dir_out) continue;
    try {
      inputs.convert(next++, signature.parameterType(p), values.back().get(), signature.parameterName(p),
                     interfaces);
    } catch (const JsonValueError& e) {
      throw UsageError{e.what()};
    }
  }
  return values;
}

// Calls once; *roundTrip receives the invoke's duration in microseconds.
Outcome callOnce(const ZOA::Component::ObjectRef& object, const Signature& signature,
                 const CallInputs& inputs, BridgeInterfaceTexts& interfaces, double* roundTrip) {
  std::vector<ZOA::Values::OwnedValue> values = buildArguments(signature, inputs, interfaces);
  std::vector<void*> args;
  for (const ZOA::Values::OwnedValue& v : values) args.push_back(v.get());
  ZOA::Values::OwnedValue returned;
  if (signature.returnsValue()) returned = ZOA::Values::OwnedValue(signature.returnType());
  ExceptionRecord exception;
  const auto start = std::chrono::steady_clock::now();
  object.invoke(signature.index(), args.empty() ? nullptr : args.data(), returned.get(), &exception.record);
  *roundTrip = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();

  Outcome outcome;
  outcome.json = Document::object();
  if (ZOA::Values::isRaised(exception.record)) {
    const ZOA::ZOATypeCode_20_0* cls = exception.record.typeCode;
    if (cls && cls->getName() == kSystemExceptionClass) {
      outcome.status = kExitBridgeFailure;
      Document failure = Document::object();
      failure["code"] = ZOA::Values::systemExceptionCode(exception.record);
      failure["text"] = ZOA::Values::getString(exception.record.text);
      outcome.json["systemException"] = std::move(failure);
    } else {
      outcome.status = kExitDeclaredException;
      outcome.json["exception"] =
          ValueJson::toJson(ZOA::getTC_ZOA_ZOAException_20_0(), &exception.record, "exception", &interfaces);
    }
    return outcome;
  }
  for (uint32_t p = 0; p < signature.count(); ++p) {
    if (signature.direction(p) == ZOA::dir_in) continue;
    outcome.json[signature.parameterName(p)] =
        ValueJson::toJson(signature.parameterType(p), values[p].get(), signature.parameterName(p), &interfaces);
  }
  if (signature.returnsValue()) {
    outcome.json[kReturnKey] = ValueJson::toJson(signature.returnType(), returned.get(), kReturnKey, &interfaces);
  }
  return outcome;
}

// A call's outcome outside --json-lines: the outputs on standard output; a declared
// exception as its JSON, a system exception as its code and text, on standard error.
void printOutcome(const Outcome& outcome) {
  if (outcome.status == kExitOk) {
    std::printf("%s\n", dump(outcome.json).c_str());
  } else if (outcome.status == kExitDeclaredException) {
    std::fprintf(stderr, "%s\n", dump(outcome.json["exception"]).c_str());
  } else {
    const Document& failure = outcome.json["systemException"];
    std::fprintf(stderr, "zoahost: the call failed with the host's system exception %d: %s\n",
                 failure["code"].get<int32_t>(), failure["text"].get<std::string>().c_str());
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

// The round-trip summary of --repeat: nearest-rank percentiles of the invoke times.
Document summary(std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  // Milliseconds to the microsecond: finer digits are noise.
  auto ms = [](double us) { return std::round(us) / 1000.0; };
  auto rank = [&](size_t percent) {
    const size_t index = std::max<size_t>((percent * micros.size() + 99) / 100, 1);
    return ms(micros[std::min(index, micros.size()) - 1]);
  };
  Document trips = Document::object();
  trips["calls"] = micros.size();
  trips["minMs"] = ms(micros.front());
  trips["medianMs"] = rank(50);
  trips["p99Ms"] = rank(99);
  Document out = Document::object();
  out["roundTrips"] = std::move(trips);
  return out;
}

// The command line's JSON arguments, each parsed with its parameter's name for errors.
CallInputs parseArguments(const Signature& signature, const std::vector<std::string>& texts) {
  CallInputs inputs;
  size_t next = 0;
  for (uint32_t p = 0; p < signature.count() && next < texts.size(); ++p) {
    if (signature.direction(p) == ZOA::dir_out) continue;
    try {
      inputs.separate.push_back(ValueJson::parse(texts[next++], signature.parameterName(p)));
    } catch (const JsonValueError& e) {
      throw UsageError{e.what()};
    }
  }
  // Surplus arguments still count, so that the count message says what was given.
  for (; next < texts.size(); ++next) inputs.separate.emplace_back();
  return inputs;
}

// --json-lines: one call per line of standard input, one line of output per call.
int callLines(const ZOA::Component::ObjectRef& object, const Signature& signature,
              BridgeInterfaceTexts& interfaces) {
  int status = kExitOk;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Outcome outcome;
    try {
      const ParsedJson parsed = ValueJson::parse(line, "line");
      if (!parsed.document.is_array()) {
        throw UsageError{"line: expected a JSON array of the arguments of " + signature.text()};
      }
      CallInputs inputs;
      inputs.array = &parsed;
      double micros = 0;
      outcome = callOnce(object, signature, inputs, interfaces, &micros);
    } catch (const JsonValueError& e) {
      outcome = Outcome{kExitUsage, errorLine(e.what())};
    } catch (const UsageError& e) {
      outcome = Outcome{kExitUsage, errorLine(e.message)};
    }
    std::printf("%s\n", dump(outcome.json).c_str());
    std::fflush(stdout);
    if (status == kExitOk) status = outcome.status;
  }
  return status;
}

int run(const CallOptions& options) {
  loadTypes(options.typeFiles);
  const ZOA::TypeCodeRef interfaceType = ZOA::getCachedTypeCode_20_0(options.interfaceName, false);
  if (!interfaceType || !interfaceType->isValid() || interfaceType->getKind() != ZOA::tk_interface) {
    throw UsageError{"unknown interface '" + options.interfaceName +
                     "' (load its definition with --types FILE.xml)"};
  }
  const Signature signature(interfaceType, options.method);
  const std::string text = referenceText(options.referenceOrFile);
  // Syntax and count are checked before the bridge starts; the values once it runs, since
  // an Interface argument needs it.
  CallInputs inputs;
  if (!options.jsonLines) {
    inputs = parseArguments(signature, options.arguments);
    if (inputs.size() != signature.inputCount()) throw UsageError{countMessage(signature, inputs.size())};
  }

  // A peer that goes away mid-call must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  // The bridge starts its kwe-secure server too, which needs an identity.
  std::string error;
  BridgeIdentity identity;
  if (!identity.setUp(BridgeIdentity::Policy::kUnlessConfigured, options.resource, &error)) {
    std::fprintf(stderr, "zoahost: %s\n", error.c_str());
    return kExitBridgeFailure;
  }

  BridgeLibrary bridge;
  bridge.setProxyOptimization(true);
  if (!bridge.start(options.bridge, options.kernelId, &error)) {
    std::fprintf(stderr, "zoahost: %s\n", error.c_str());
    return kExitBridgeFailure;
  }
  int status = kExitOk;
  {
    ZOA::Component::ObjectRef object = bridge.proxy(options.interfaceName, text, &error);
    if (!object) {
      std::fprintf(stderr, "zoahost: %s\n", error.c_str());
      bridge.cleanup();
      return kExitBridgeFailure;
    }
    BridgeInterfaceTexts interfaces(bridge);
    try {
      if (options.jsonLines) {
        status = callLines(object, signature, interfaces);
      } else {
        std::vector<double> micros;
        const long calls = options.repeat > 0 ? options.repeat : 1;
        Outcome outcome;
        for (long i = 0; i < calls; ++i) {
          double roundTrip = 0;
          outcome = callOnce(object, signature, inputs, interfaces, &roundTrip);
          micros.push_back(roundTrip);
          if (outcome.status != kExitOk) break;
        }
        printOutcome(outcome);
        if (options.repeat > 0 && outcome.status == kExitOk) std::printf("%s\n", dump(summary(micros)).c_str());
        status = outcome.status;
      }
    } catch (const UsageError& e) {
      std::fprintf(stderr, "zoahost: %s\n", e.message.c_str());
      status = kExitUsage;
    } catch (const JsonValueError& e) {
      // An output the mapping cannot write (an object the bridge would not hand on).
      std::fprintf(stderr, "zoahost: %s\n", e.what());
      status = kExitBridgeFailure;
    }
    // A text that zoahost serve printed carries one reference, which ends the stub with
    // the last release of its importer. Handing the reference on before letting go (a held
    // reference at the owner, which the next importer claims) leaves the text usable for
    // the next call, as a user who calls an object twice expects.
    std::string ignored;
    bridge.referenceTextOf(interfaceType.get(), object.get(), &ignored);
    object.reset();  // the last reference: the proxy gives its remote reference back
  }
  std::fflush(stdout);
  bridge.cleanup();
  return status;
}

}  // namespace

bool isCallCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (takesValue(arg)) {
      ++i;
    } else if (arg.empty() || arg[0] != '-') {
      return arg == "call";
    }
  }
  return false;
}

int runCallCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("%s%s", kUsageLine, callCommandHelp().c_str());
      return kExitOk;
    }
  }
  try {
    return run(parseCallOptions(argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "zoahost: %s\n", e.message.c_str());
    return kExitUsage;
  }
}

std::string callCommandHelp() {
  return "  REF-OR-FILE         the object's reference text, or a file whose first line holds one\n"
         "  METHOD              the method, by name or by index from 0\n"
         "  JSON-ARG            one JSON value per in and inout parameter, in order (docs/json-values.md)\n"
         "  --interface NAME    the interface to call the object through (required)\n"
         "  --types FILE.xml    load the type definitions of FILE (any number; the calculator's are built in)\n"
         "  --repeat N          call N times, then print the round trips' min, median and p99 in ms\n"
         "  --json-lines        one call per line of standard input (a JSON array of the arguments)\n"
         "  --bridge PATH       the bridge library to load (default: the one in the lib/ beside zoahost's bin/)\n"
         "  --kernel-id N       this process's kernel id, decimal or 0x-hexadecimal (default 2)\n"
         "  --resource DIR      resource directory whose certificates/ serves the kwe transport\n"
         "  --help              this text\n";
}

}  // namespace zoahost
