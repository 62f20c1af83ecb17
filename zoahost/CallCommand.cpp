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
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallSignature.h"
#include "CommonOptions.h"
#include "InterfaceCheck.h"
#include "ReferenceCheck.h"
#include "TypeFiles.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/Json/ValueJson.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/TypeKind.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"
#include "zoahost/BridgeIdentity.h"
#include "zoahost/BridgeLibrary.h"
#include "zoahost/CallDiagnosis.h"
#include "zoahost/CommandLine.h"
#include "zoahost/ExceptionRecord.h"
#include "zoahost/PrintableText.h"
#include "zoahost/ProgramLog.h"
#include "zoahost/ReferenceInput.h"

namespace zoahost {

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using ZOA::Json::Document;
using ZOA::Json::JsonValueError;
using ZOA::Json::ParsedJson;
using ZOA::Json::ValueJson;

// The caller's own kernel: not the served objects' (zoahost serve's default is 1).
constexpr uint32_t kDefaultKernelId = 2;
// The key of the return value in the printed object; no parameter can have it, since
// parameter names are identifiers.
constexpr const char* kReturnKey = "$return";
// More calls than a quick check of a link needs would only hide a typo in the count.
constexpr long kMaxRepeat = 1000000;
// The bounds of the call deadline, as the bridge reads TbCnxnCallTimeoutMs.
constexpr long kMaxTimeoutMs = 3600000;
// The setting --timeout gives the bridge, through the environment the host reads.
constexpr const char* kCallTimeoutSetting = "TbCnxnCallTimeoutMs";

const char kUsageLine[] =
    "usage: zoahost [options] call [--types FILE.xml]... --interface NAME REF-OR-FILE METHOD [JSON-ARG]...\n";

struct CallOptions {
  CommonOptions common = defaultOptions(kDefaultKernelId);
  std::vector<std::string> typeFiles;
  std::string interfaceName;
  std::string referenceOrFile;
  std::string method;
  std::vector<std::string> arguments;
  long repeat = 0;  // 0: one call, no summary
  bool jsonLines = false;
  long timeoutMs = 0;  // 0: the bridge's own setting
  bool check = true;
  bool quiet = false;
};

long countOption(CommandLine& words, const std::string& option, long most) {
  const std::string text = words.value(option);
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || value < 1 || value > most) {
    throw UsageError{"bad " + option + " '" + printable(text) + "' (expected a count from 1 to " +
                     std::to_string(most) + ")"};
  }
  return value;
}

CallOptions parseOptions(int argc, char** argv) {
  CallOptions options;
  std::vector<std::string> positional;
  bool sawCommand = false;
  bool optionsEnded = false;
  CommandLine words(argc, argv, 1);
  while (words.more()) {
    const std::string word = words.next();
    // JSON arguments may begin with a minus ("-5"): only "--" starts an option.
    if (optionsEnded || word.rfind("--", 0) != 0) {
      if (!sawCommand && word == "call") {
        sawCommand = true;
      } else {
        positional.push_back(word);
      }
    } else if (word == "--") {
      optionsEnded = true;
    } else if (takeCommonOption(word, words, &options.common, false)) {
    } else if (word == "--types") {
      options.typeFiles.push_back(words.value(word));
    } else if (word == "--interface") {
      options.interfaceName = words.value(word);
    } else if (word == "--repeat") {
      options.repeat = countOption(words, word, kMaxRepeat);
    } else if (word == "--timeout") {
      options.timeoutMs = countOption(words, word, kMaxTimeoutMs);
    } else if (word == "--json-lines") {
      options.jsonLines = true;
    } else if (word == "--no-check") {
      options.check = false;
    } else if (word == "--quiet") {
      options.quiet = true;
    } else {
      throw UsageError{"unknown option '" + printable(word) + "' of call"};
    }
  }
  if (options.interfaceName.empty()) throw UsageError{"call needs --interface NAME"};
  if (positional.size() < 2) throw UsageError{"call needs a reference text (or a file holding one) and a method"};
  options.referenceOrFile = positional[0];
  options.method = positional[1];
  options.arguments.assign(positional.begin() + 2, positional.end());
  if (options.jsonLines && !options.arguments.empty()) {
    throw UsageError{"with --json-lines the arguments come from standard input, one JSON array per line"};
  }
  if (options.jsonLines && options.repeat > 0) throw UsageError{"--repeat and --json-lines do not go together"};
  return options;
}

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
    ReferenceTextsChecked::check(text);
    std::string error;
    ZOA::Component::ObjectRef object = m_bridge.proxy(interfaceType->getName(), text, &error);
    if (!object) throw std::runtime_error(error);
    return object.detach();
  }

  // The check of an object reference that needs no bridge: the text's form and bounds.
  struct ReferenceTextsChecked {
    static void check(const std::string& text) {
      const std::string fault = referenceFault(thr::ReferenceText::parse(text), text);
      if (!fault.empty()) throw std::runtime_error(fault);
    }
  };

 private:
  BridgeLibrary& m_bridge;
};

// Before the bridge starts: object references checked as far as that can be done without
// it; the values get no object (null), and are destroyed again.
class LocalInterfaceTexts : public ZOA::Json::InterfaceTexts {
 public:
  std::string textOf(const ZOA::ZOATypeCode_20_0*, ZOABinaryObject*) override {
    throw std::runtime_error("no bridge yet");  // inputs only: nothing is written
  }
  ZOABinaryObject* objectOf(const ZOA::ZOATypeCode_20_0*, const std::string& text) override {
    BridgeInterfaceTexts::ReferenceTextsChecked::check(text);
    return nullptr;
  }
};

// What one call came to: its status and its JSON ({"exception": ...} for a declared
// exception, {"systemException": {"code", "text", "diagnosis"}} for a bridge failure).
struct Outcome {
  int status = CallCommand::kExitOk;
  Document json;
};

Document errorLine(const std::string& text) {
  Document out = Document::object();
  out["error"] = text;
  return out;
}

// Texts from the peer need not be UTF-8: such a byte is written as U+FFFD.
std::string dump(const Document& json) { return json.dump(-1, ' ', false, Document::error_handler_t::replace); }

// The in and inout values of one call: a parsed text each (the command line), or the
// elements of one parsed array (a line of --json-lines).
struct CallInputs {
  std::vector<ParsedJson> separate;
  const ParsedJson* array = nullptr;

  size_t size() const { return array ? array->document.size() : separate.size(); }
  void convert(size_t i, const ZOA::ZOATypeCode_20_0* type, void* value, const std::string& name,
               ZOA::Json::InterfaceTexts& interfaces) const {
    if (array) {
      ValueJson::fromParsedElement(type, *array, i, value, name, &interfaces);
    } else {
      ValueJson::fromParsed(type, separate[i], value, name, &interfaces);
    }
  }
};

// The arguments of one call, in or inout, converted; out parameters get empty memory.
std::vector<ZOA::Values::OwnedValue> buildArguments(const CallSignature& signature, const CallInputs& inputs,
                                                   ZOA::Json::InterfaceTexts& interfaces) {
  if (inputs.size() != signature.inputCount()) throw UsageError{signature.countMessage(inputs.size())};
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

// The arguments checked without the bridge: everything but what only the peer can tell.
void checkArguments(const CallSignature& signature, const CallInputs& inputs) {
  LocalInterfaceTexts local;
  buildArguments(signature, inputs, local);
}

// The command line's JSON arguments, each parsed with its parameter's name for errors.
CallInputs parseArguments(const CallSignature& signature, const std::vector<std::string>& texts) {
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

// The run of the command once the bridge is up: the proxy, what the calls need of it,
// and how a failure is told.
class Caller {
 public:
  Caller(const CallOptions& options, BridgeLibrary& bridge, const CallSignature& signature,
         std::shared_ptr<CallDiagnosis> diagnosis, thr::ZOA_POR por)
      : m_options(options), m_signature(signature), m_interfaces(bridge), m_diagnosis(std::move(diagnosis)),
        m_por(std::move(por)) {}

  // Calls once; *roundTrip receives the invoke's duration in microseconds.
  Outcome callOnce(const ZOA::Component::ObjectRef& object, const CallInputs& inputs, double* roundTrip) {
    m_diagnosis->startCall();
    std::vector<ZOA::Values::OwnedValue> values = buildArguments(m_signature, inputs, m_interfaces);
    std::vector<void*> args;
    for (const ZOA::Values::OwnedValue& v : values) args.push_back(v.get());
    ZOA::Values::OwnedValue returned;
    if (m_signature.returnsValue()) returned = ZOA::Values::OwnedValue(m_signature.returnType());
    ExceptionRecord exception;
    const auto start = std::chrono::steady_clock::now();
    object.invoke(m_signature.index(), args.empty() ? nullptr : args.data(), returned.get(), &exception.record);
    *roundTrip = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();

    Outcome outcome;
    outcome.json = Document::object();
    if (exception.raised()) {
      if (exception.isSystemException()) {
        outcome.status = CallCommand::kExitBridgeFailure;
        Document failure = Document::object();
        failure["code"] = exception.systemExceptionCode();
        failure["text"] = exception.text();
        failure["diagnosis"] = m_diagnosis->explain(m_por, exception.text());
        outcome.json["systemException"] = std::move(failure);
      } else {
        outcome.status = CallCommand::kExitDeclaredException;
        outcome.json["exception"] =
            ValueJson::toJson(ZOA::getTC_ZOA_ZOAException_20_0(), &exception.record, "exception", &m_interfaces);
      }
      return outcome;
    }
    for (uint32_t p = 0; p < m_signature.count(); ++p) {
      if (m_signature.direction(p) == ZOA::dir_in) continue;
      outcome.json[m_signature.parameterName(p)] = ValueJson::toJson(
          m_signature.parameterType(p), values[p].get(), m_signature.parameterName(p), &m_interfaces);
    }
    if (m_signature.returnsValue()) {
      outcome.json[kReturnKey] = ValueJson::toJson(m_signature.returnType(), returned.get(), kReturnKey, &m_interfaces);
    }
    return outcome;
  }

  // Before the first invoke: whether the object implements the interface; the status
  // to end with, kExitOk when it does.
  int checkInterface(const ZOA::Component::ObjectRef& object) {
    m_diagnosis->startCall();
    const InterfaceAnswer answer = askInterface(object, m_options.interfaceName);
    const std::string name = printable(m_options.interfaceName);
    const std::string offered = attributeOf(m_por, "intf");
    switch (answer.kind) {
      case InterfaceAnswer::kImplemented:
        return CallCommand::kExitOk;
      case InterfaceAnswer::kNotImplemented:
        std::fprintf(stderr, "zoahost: the object does not implement %s (%s)\n", name.c_str(),
                     offered.empty() ? "its owner answered the interface request with no object; --no-check calls "
                                       "it all the same"
                                     : ("its reference offers " + printable(offered)).c_str());
        return CallCommand::kExitUsage;
      case InterfaceAnswer::kTypeRefused:
        std::fprintf(stderr, "zoahost: the owner refused the definition of %s, so it cannot be asked for it\n",
                     name.c_str());
        return CallCommand::kExitBridgeFailure;
      case InterfaceAnswer::kFailed:
        break;
    }
    std::fprintf(stderr, "zoahost: the interface request for %s failed (%d)\nzoahost: %s\n", name.c_str(),
                 answer.result, m_diagnosis->explain(m_por, std::string()).c_str());
    return CallCommand::kExitBridgeFailure;
  }

  // One call per line of standard input, one line of output per call.
  int callLines(const ZOA::Component::ObjectRef& object) {
    int status = CallCommand::kExitOk;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      Outcome outcome;
      try {
        const ParsedJson parsed = ValueJson::parse(line, "line");
        if (!parsed.document.is_array()) {
          throw UsageError{"line: expected a JSON array of the arguments of " + m_signature.text()};
        }
        CallInputs inputs;
        inputs.array = &parsed;
        checkArguments(m_signature, inputs);
        double micros = 0;
        outcome = callOnce(object, inputs, &micros);
      } catch (const JsonValueError& e) {
        outcome = Outcome{CallCommand::kExitUsage, errorLine(e.what())};
      } catch (const UsageError& e) {
        outcome = Outcome{CallCommand::kExitUsage, errorLine(e.message)};
      }
      std::printf("%s\n", dump(outcome.json).c_str());
      std::fflush(stdout);
      if (status == CallCommand::kExitOk) status = outcome.status;
    }
    return status;
  }

  // The command line's call, once or --repeat times.
  int callRepeatedly(const ZOA::Component::ObjectRef& object, const CallInputs& inputs) {
    std::vector<double> micros;
    const long calls = m_options.repeat > 0 ? m_options.repeat : 1;
    Outcome outcome;
    for (long i = 0; i < calls; ++i) {
      double roundTrip = 0;
      outcome = callOnce(object, inputs, &roundTrip);
      micros.push_back(roundTrip);
      if (outcome.status != CallCommand::kExitOk) break;
    }
    printOutcome(outcome);
    if (m_options.repeat > 0 && outcome.status == CallCommand::kExitOk) {
      std::printf("%s\n", dump(summary(micros)).c_str());
    }
    std::fflush(stdout);
    return outcome.status;
  }

 private:
  // Outside --json-lines: the outputs on standard output; a declared exception as its
  // JSON, a system exception as its JSON and then the diagnosis, on standard error.
  static void printOutcome(const Outcome& outcome) {
    if (outcome.status == CallCommand::kExitOk) {
      std::printf("%s\n", dump(outcome.json).c_str());
    } else if (outcome.status == CallCommand::kExitDeclaredException) {
      std::fprintf(stderr, "%s\n", dump(outcome.json["exception"]).c_str());
    } else {
      Document failure = outcome.json["systemException"];
      const std::string diagnosis = failure["diagnosis"].get<std::string>();
      failure.erase("diagnosis");
      Document shown = Document::object();
      shown["systemException"] = std::move(failure);
      std::fprintf(stderr, "%s\nzoahost: %s\n", dump(shown).c_str(), diagnosis.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
  }

  // The round-trip summary of --repeat: nearest-rank percentiles of the invoke times.
  static Document summary(std::vector<double> micros) {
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

  const CallOptions& m_options;
  const CallSignature& m_signature;
  BridgeInterfaceTexts m_interfaces;
  const std::shared_ptr<CallDiagnosis> m_diagnosis;
  const thr::ZOA_POR m_por;
};

int run(const CallOptions& options) {
  // Everything that needs no bridge first: a mistake costs the message and nothing else.
  loadTypes(options.typeFiles);
  const ZOA::TypeCodeRef interfaceType = loadedInterface(options.interfaceName);
  const CallSignature signature(interfaceType, options.method);
  const ReferenceInput input = readReference(options.referenceOrFile);
  if (!input.read()) throw UsageError{printable(input.error)};
  const std::string fault = referenceFault(input.reference, input.text);
  if (!fault.empty()) throw UsageError{fault};
  CallInputs inputs;
  if (!options.jsonLines) {
    inputs = parseArguments(signature, options.arguments);
    checkArguments(signature, inputs);
  }

  if (options.timeoutMs > 0) ::setenv(kCallTimeoutSetting, std::to_string(options.timeoutMs).c_str(), 1);
  // The log outlives this function: the bridge's threads may write a line while the
  // process ends, and the bridge keeps its logger for good.
  const auto diagnosis = std::make_shared<CallDiagnosis>();
  std::string error;
  const ZOA::CountedRef<ProgramLog> log = ProgramLog::create(
      &error, options.quiet, [diagnosis](const std::string& text, int32_t) { diagnosis->observe(text); });
  if (!log) throw UsageError{error};

  // A peer that goes away mid-call must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  // The bridge starts its kwe-secure server too, which needs an identity.
  BridgeIdentity identity;
  if (!identity.setUp(BridgeIdentity::Policy::kUnlessConfigured, options.common.resource, &error)) {
    std::fprintf(stderr, "zoahost: %s\n", error.c_str());
    return CallCommand::kExitBridgeFailure;
  }
  BridgeLibrary bridge;
  bridge.setLogger(log->asService());
  bridge.setProxyOptimization(true);
  if (!bridge.start(options.common.bridge, options.common.kernelId, &error)) {
    std::fprintf(stderr, "zoahost: %s\n", error.c_str());
    return CallCommand::kExitBridgeFailure;
  }
  int status = CallCommand::kExitOk;
  {
    Caller caller(options, bridge, signature, diagnosis, porOf(input.reference));
    diagnosis->startCall();
    ZOA::Component::ObjectRef object = bridge.proxy(options.interfaceName, input.text, &error);
    if (!object) {
      std::fprintf(stderr, "zoahost: %s\n", error.c_str());
      bridge.cleanup();
      return CallCommand::kExitBridgeFailure;
    }
    if (options.check) status = caller.checkInterface(object);
    if (status == CallCommand::kExitOk) {
      try {
        status = options.jsonLines ? caller.callLines(object) : caller.callRepeatedly(object, inputs);
      } catch (const UsageError& e) {
        std::fprintf(stderr, "zoahost: %s\n", printable(e.message).c_str());
        status = CallCommand::kExitUsage;
      } catch (const JsonValueError& e) {
        // An output the mapping cannot write (an object the bridge would not hand on).
        std::fprintf(stderr, "zoahost: %s\n", printable(e.what()).c_str());
        status = CallCommand::kExitBridgeFailure;
      }
    }
    object.reset();  // the last reference: the proxy gives its remote reference back
  }
  std::fflush(stdout);
  bridge.cleanup();
  return status;
}

}  // namespace

int CallCommand::run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(help().c_str(), stdout);
      return kExitOk;
    }
  }
  CallOptions options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    return reportUsageError("zoahost", e, "zoahost call --help");
  }
  try {
    return zoahost::run(options);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "zoahost: %s\n", printable(e.message).c_str());
    return kExitUsage;
  }
}

std::string CallCommand::help() {
  return std::string(kUsageLine) +
         "Calls METHOD of the object that the reference names, through the interface NAME of the\n"
         "loaded type XML, and prints the out and inout values and the return value as one JSON\n"
         "object. Before the first call the object is asked whether it implements NAME.\n"
         "arguments and options:\n"
         "  REF-OR-FILE           the object's reference text, or a file whose first line holds one\n"
         "  METHOD                the method, by name or by index from 0\n"
         "  JSON-ARG              one JSON value per in and inout parameter, in order (docs/json-values.md);\n"
         "                        one that begins with '-' is a value, and -- ends the options\n"
         "  --interface NAME      the interface to call the object through (required)\n"
         "  --types FILE.xml      load the type definitions of FILE (any number; the sample components'\n"
         "                        are built in)\n"
         "  --no-check            do not ask the object whether it implements NAME (for an object that\n"
         "                        cannot answer the question)\n"
         "  --repeat N            call N times, then print the round trips' min, median and p99 in ms\n"
         "  --json-lines          one call per line of standard input (a JSON array of the arguments),\n"
         "                        one JSON line of output per call\n"
         "  --timeout MS          the call deadline (1 to 3600000 ms): a call past it fails (status 3)\n"
         "  --quiet               leave the bridge's own lines out; a failure's JSON and diagnosis remain\n" +
         commonOptionsHelp(kDefaultKernelId) +
         "  --help                this text\n"
         "exit status: 0 the call returned (every line, with --json-lines), 1 it raised a declared\n"
         "exception (its JSON on standard error), 2 bad usage or arguments, or an object that does not\n"
         "implement NAME, 3 a bridge failure: the host's system exception (its JSON, then one line\n"
         "that says why), or a proxy the bridge could not make. With --json-lines the status is that\n"
         "of the first line that did not return normally.\n";
}

}  // namespace zoahost
