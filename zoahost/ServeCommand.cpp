#include "ServeCommand.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "BlockingFace.h"
#include "CommonOptions.h"
#include "HeldReferences.h"
#include "LiveFigures.h"
#include "ServiceNotify.h"
#include "TypeFiles.h"
#include "Frame/FiguresLine.h"
#include "samples/Calculator.h"
#include "samples/EchoServant.h"
#include "samples/Hub.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"
#include "zoahost/BridgeIdentity.h"
#include "zoahost/BridgeLibrary.h"
#include "zoahost/CommandLine.h"
#include "zoahost/ListeningSockets.h"
#include "zoahost/PrintableText.h"
#include "zoahost/ProgramLog.h"

namespace zoahost {

namespace {

// The kernel of the served objects; callers default to 2.
constexpr uint32_t kDefaultKernelId = 1;

const char kInitUsage[] =
    "usage: zoahost [options] init\n"
    "Loads the bridge, calls its entry point, prints what the descriptor received and cleans\n"
    "up. Exit status 0, 1 when the bridge cannot be loaded or initialised, 2 bad usage.\n"
    "options:\n";

const char kServeUsage[] =
    "usage: zoahost [options] serve [--types FILE.xml]... (--export calc | --export hub | --export echo:INTERFACE)...\n"
    "                               [--ref-file FILE] [--block METHOD] [--stats-file FILE]\n"
    "Loads the type files, initialises the bridge, exports the objects in the order given and\n"
    "prints one reference text per line and \"ready\" (its notes, the listening ports among\n"
    "them, go to standard error); serves until SIGINT or SIGTERM, then gives back the\n"
    "reference it held on each export, cleans up and prints the bridge's objectCount and the\n"
    "host allocator's live blocks. The texts serve any number of clients until then.\n"
    "On SIGUSR1 the bridge's figures go to standard error as one JSON line. With\n"
    "NOTIFY_SOCKET set, tells the service manager READY=1 and STOPPING=1.\n"
    "Exit status 0, 1 when the bridge fails, 2 bad usage.\n"
    "options:\n";

const char kProxyOptimizationHelp[] = "  --proxy-optimization  switch proxy optimisation on\n";
const char kHelpOption[] = "  --help                this text\n";

const char kServeOptions[] =
    "serve options (any number, in any order; at least one --export):\n"
    "  --types FILE.xml      load the type definitions of FILE (docs/type-xml.md)\n"
    "  --export calc         export the sample calculator (Demo.ICalculator)\n"
    "  --export hub          export the sample hub (Demo.IHub: listeners called back, a calculator\n"
    "                        kept and handed on)\n"
    "  --export echo:INTF    export an echo servant implementing the loaded interface INTF\n"
    "  --ref-file FILE       also write the reference texts, one per line, into FILE\n"
    "  --block METHOD        exported objects never return from methods named METHOD: such a\n"
    "                        call writes \"blocked in METHOD\" on standard error and waits until\n"
    "                        the process is killed (stop such a host with SIGKILL)\n"
    "  --no-hold             hold no reference of serve's own on the exports: each text then lives\n"
    "                        from its first holder's addReference to its last holder's release, as\n"
    "                        any text a host hands out does (for tests of that rule)\n"
    "  --stats-file FILE     on SIGUSR1 also replace FILE with the figures line (a temporary\n"
    "                        file in FILE's folder, renamed over it)\n";

// One object to export: the calculator, the hub, or an echo servant of a named interface.
struct ExportRequest {
  enum Kind { kCalculator, kHub, kEcho };
  Kind kind = kCalculator;
  std::string interfaceName;  // echo only
  std::string label() const {
    return kind == kCalculator ? "calc" : kind == kHub ? "hub" : "echo:" + interfaceName;
  }
};

struct ServeOptions {
  CommonOptions common = defaultOptions(kDefaultKernelId);
  std::vector<std::string> typeFiles;
  std::vector<ExportRequest> exports;
  std::string refFile;
  std::string blockMethod;
  std::string statsFile;
  bool hold = true;
};

ServeOptions parseOptions(const std::string& command, int argc, char** argv) {
  ServeOptions options;
  const bool serve = command == "serve";
  bool sawCommand = false;
  CommandLine words(argc, argv, 1);
  while (words.more()) {
    const std::string word = words.next();
    if (!sawCommand && word == command) {
      sawCommand = true;
    } else if (takeCommonOption(word, words, &options.common, true)) {
    } else if (serve && word == "--types") {
      options.typeFiles.push_back(words.value(word));
    } else if (serve && word == "--export") {
      const std::string what = words.value(word);
      ExportRequest request;
      if (what == "calc") {
        request.kind = ExportRequest::kCalculator;
      } else if (what == "hub") {
        request.kind = ExportRequest::kHub;
      } else if (what.rfind("echo:", 0) == 0 && what.size() > 5) {
        request.kind = ExportRequest::kEcho;
        request.interfaceName = what.substr(5);
      } else {
        throw UsageError{"bad export '" + printable(what) + "' (expected calc, hub or echo:INTERFACE)"};
      }
      options.exports.push_back(request);
    } else if (serve && word == "--ref-file") {
      options.refFile = words.value(word);
    } else if (serve && word == "--block") {
      options.blockMethod = words.value(word);
    } else if (serve && word == "--stats-file") {
      options.statsFile = words.value(word);
    } else if (serve && word == "--no-hold") {
      options.hold = false;
    } else if (!word.empty() && word[0] == '-') {
      throw UsageError{"unknown option '" + printable(word) + "' of " + command};
    } else {
      throw UsageError{"unexpected argument '" + printable(word) + "'"};
    }
  }
  // A server of nothing answers every peer with an unknown key: a script that forgot its
  // --export would only learn that from the first client's failure.
  if (serve && options.exports.empty()) throw UsageError{"serve needs at least one --export"};
  return options;
}

// An object ready for export, with the interface it is offered as.
struct PreparedExport {
  std::string label;
  ZOA::TypeCodeRef type;
  ZOA::Component::LocalObjectRef object;
};

// Loads the type files and builds the objects to export, before any server starts, so
// that a bad file or name costs nothing but the message.
std::vector<PreparedExport> prepareExports(const ServeOptions& options) {
  loadTypes(options.typeFiles);
  std::vector<PreparedExport> prepared;
  for (const ExportRequest& request : options.exports) {
    PreparedExport p;
    p.label = request.label();
    try {
      if (request.kind == ExportRequest::kCalculator) {
        p.object = zoasamples::makeCalculator();
        p.type = ZOA::getCachedTypeCode_20_0(zoasamples::kCalculatorInterface, false);
      } else if (request.kind == ExportRequest::kHub) {
        p.object = zoasamples::makeHub();
        p.type = ZOA::getCachedTypeCode_20_0(zoasamples::kHubInterface, false);
      } else {
        p.type = loadedInterface(request.interfaceName);
        p.object = zoasamples::makeEchoServant(p.type);
      }
    } catch (const ZOA::ZOAException_20& e) {
      throw UsageError{"cannot make " + printable(p.label) + ": " + e.getText()};
    } catch (const std::exception& e) {
      throw UsageError{"cannot make " + printable(p.label) + ": " + e.what()};
    }
    if (!options.blockMethod.empty()) p.object = blockingFace(p.object, p.type, options.blockMethod);
    prepared.push_back(std::move(p));
  }
  return prepared;
}

void note(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// The bridge's live objects and the host allocator's live blocks at one moment.
struct Accounts {
  int32_t objectCount = 0;
  int64_t liveBlocks = 0;
};

Accounts accountsOf(const BridgeLibrary& bridge) { return Accounts{bridge.objectCount(), ZOA::Memory::liveBlocks()}; }

// The kernel event on which the bridge writes its figures line.
void askForFigures(BridgeLibrary& bridge) {
  bridge.kernelEvent(ZOA::Framework::Remoting::ThriftRpc::FiguresLine::kFiguresEvent, 0);
}

// Exports the objects in order: their reference texts go to standard output and, when
// asked for, one per line into the reference file; each export gets this process's own
// reference, held until the stop.
bool exportAll(BridgeLibrary& bridge, const std::vector<PreparedExport>& prepared, std::ofstream* refFile,
               HeldReferences* held) {
  for (const PreparedExport& p : prepared) {
    std::string text;
    std::string error;
    if (!bridge.exportObject(p.type->getName(), p.object.get(), &text, &error)) {
      note("zoahost: cannot export " + p.label + ": " + error);
      return false;
    }
    if (held && !held->hold(text, &error)) {
      note("zoahost: cannot hold a reference on " + p.label + ": " + error);
      return false;
    }
    std::printf("%s\n", text.c_str());
    if (refFile) *refFile << text << '\n';
  }
  std::fflush(stdout);
  if (refFile) {
    refFile->flush();
    if (!*refFile) {
      note("zoahost: cannot write the reference file");
      return false;
    }
  }
  return true;
}

void reportListeningPorts(BridgeLibrary& bridge) {
  // The bridge's figures name its servers and their ports, fixed ones (TbServerPortU,
  // ...) included.
  const nlohmann::json figures = nlohmann::json::parse(
      LiveFigures::askNow([&bridge] { askForFigures(bridge); }), nullptr, false);
  if (figures.is_object() && figures.contains("servers") && figures["servers"].is_array() &&
      !figures["servers"].empty()) {
    for (const nlohmann::json& server : figures["servers"]) {
      if (server.value("state", "") != "Up") continue;
      note("listening on port " + std::to_string(server.value("port", 0)) + " (" +
           server.value("name", "unknown") + ")");
    }
    return;
  }
  // A bridge that writes no figures: the host sees only its own listening sockets. The
  // servers start in a fixed order, each on the first free port from 32768 upward, so
  // the lowest port is the unsecure server's, the next the kwe-secure one's.
  static const char* const kNames[] = {"tbs_u", "tbs_w", "tbs_s"};
  const std::vector<int> ports = listeningTcpPorts();
  for (size_t i = 0; i < ports.size(); ++i) {
    note("listening on port " + std::to_string(ports[i]) + " (" + (i < 3 ? kNames[i] : "unknown") + ")");
  }
  if (ports.empty()) note("listening on no port");
}

// A service manager that asked to be told (NOTIFY_SOCKET) learns the state; failing to
// tell it is reported and serving goes on, as it would without one.
void notifyServiceManager(const char* state) {
  std::string error;
  if (!ServiceNotify::send(state, &error)) note("zoahost: " + error);
}

int serveUntilSignal(BridgeLibrary& bridge, HeldReferences& held, const sigset_t& stopSignals,
                     const Accounts& beforeExports, LiveFigures& figures, const std::string& statsFile) {
  std::string error;
  if (!figures.start([&bridge] { askForFigures(bridge); }, statsFile, &error)) {
    note("zoahost: " + error);
    held.releaseAll();
    bridge.cleanup();
    return ServeCommand::kExitFailed;
  }
  reportListeningPorts(bridge);
  std::printf("ready\n");
  std::fflush(stdout);
  notifyServiceManager("READY=1");
  int signal = 0;
  if (::sigwait(&stopSignals, &signal) != 0) {
    note("zoahost: sigwait failed");
    figures.stop();
    held.releaseAll();
    bridge.cleanup();
    return ServeCommand::kExitFailed;
  }
  notifyServiceManager("STOPPING=1");
  std::printf("received %s, stopping\n", ::strsignal(signal));
  std::fflush(stdout);
  // No figures are asked for once the bridge is cleaned up.
  figures.stop();
  // While the servers still listen: the last reference of an export that no client holds
  // any more ends its stub.
  for (const std::string& failure : held.releaseAll()) note("zoahost: " + failure);
  bridge.cleanup();
  std::printf("cleanup done\n");
  // Once the servers are down no peer can change either count: with every client's
  // references given back, both are where they were before the exports.
  const Accounts stopped = accountsOf(bridge);
  std::printf("stopped: objectCount=%d liveBlocks=%lld (before exports: objectCount=%d liveBlocks=%lld)\n",
              stopped.objectCount, static_cast<long long>(stopped.liveBlocks), beforeExports.objectCount,
              static_cast<long long>(beforeExports.liveBlocks));
  std::fflush(stdout);
  return ServeCommand::kExitOk;
}

int run(const std::string& command, const ServeOptions& options) {
  const bool serve = command == "serve";
  std::vector<PreparedExport> exports;
  if (serve) exports = prepareExports(options);
  std::ofstream refFile;
  if (!options.refFile.empty()) {
    refFile.open(options.refFile, std::ios::out | std::ios::trunc);
    if (!refFile) {
      throw UsageError{"cannot write the reference file " + printable(options.refFile) + ": " + std::strerror(errno)};
    }
  }
  std::string error;
  if (!options.statsFile.empty() && !LiveFigures::checkStatsFile(options.statsFile, &error)) {
    throw UsageError{"cannot write the stats file " + printable(options.statsFile) +
                     " (no temporary file in its folder: " + error + ")"};
  }
  const ZOA::CountedRef<ProgramLog> log = ProgramLog::create(&error);
  if (!log) throw UsageError{error};

  // A peer that goes away mid-reply must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread exists, so that every bridge thread inherits the mask and
  // the signals wait for sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The figures signal too, which a thread of serve's reads from a descriptor.
  sigset_t serveSignals = stopSignals;
  LiveFigures::addSignal(&serveSignals);
  if (serve) ::pthread_sigmask(SIG_BLOCK, &serveSignals, nullptr);

  BridgeIdentity identity;
  if (!identity.setUp(BridgeIdentity::Policy::kUnlessConfigured, options.common.resource, &error)) {
    note("zoahost: " + error);
    return ServeCommand::kExitFailed;
  }
  if (identity.throwaway()) {
    note("no Resource directory configured; generated a throwaway identity in " +
         identity.throwaway()->resourceDir());
  }

  // init's report is its result; serve's is a note beside its reference texts.
  auto report = [serve](const std::string& line) {
    if (serve) {
      note(line);
    } else {
      std::printf("%s\n", line.c_str());
    }
  };
  char kernel[16];
  std::snprintf(kernel, sizeof kernel, "0x%08x", options.common.kernelId);
  report("kernel id " + std::string(kernel) + ", bridge " + printable(options.common.bridge));
  BridgeLibrary bridge;
  // serve's figures are caught on their way to the program's log.
  LiveFigures figures;
  bridge.setLogger(serve ? figures.loggerInFrontOf(ZOA::CountedRef<ZOA::ZOAILoggerInterface>::retain(log.get()))
                         : log->asService());
  bridge.setProxyOptimization(options.common.proxyOptimization);
  const bool started = bridge.start(options.common.bridge, options.common.kernelId, &error);
  for (const std::string& line : bridge.initializationReport()) report(line);
  std::fflush(stdout);
  if (!started) {
    note("zoahost: " + error);
    return ServeCommand::kExitFailed;
  }
  if (!serve) {
    bridge.cleanup();
    std::printf("cleanup done\n");
    return ServeCommand::kExitOk;
  }
  const Accounts beforeExports = accountsOf(bridge);
  HeldReferences held;
  if (!exportAll(bridge, exports, options.refFile.empty() ? nullptr : &refFile, options.hold ? &held : nullptr)) {
    for (const std::string& failure : held.releaseAll()) note("zoahost: " + failure);
    bridge.cleanup();
    return ServeCommand::kExitFailed;
  }
  refFile.close();
  return serveUntilSignal(bridge, held, stopSignals, beforeExports, figures, options.statsFile);
}

}  // namespace

std::string ServeCommand::initHelp() {
  return std::string(kInitUsage) + commonOptionsHelp(kDefaultKernelId) + kProxyOptimizationHelp + kHelpOption;
}

std::string ServeCommand::serveHelp() {
  return std::string(kServeUsage) + commonOptionsHelp(kDefaultKernelId) + kProxyOptimizationHelp + kHelpOption + kServeOptions;
}

int ServeCommand::run(const std::string& command, int argc, char** argv) {
  ServeOptions options;
  try {
    options = parseOptions(command, argc, argv);
  } catch (const UsageError& e) {
    return reportUsageError("zoahost", e, "zoahost " + command + " --help");
  }
  try {
    return zoahost::run(command, options);
  } catch (const UsageError& e) {
    // A type file, an interface name or the reference file: the message says which.
    std::fprintf(stderr, "zoahost: %s\n", e.message.c_str());
    return kExitUsage;
  }
}

}  // namespace zoahost
