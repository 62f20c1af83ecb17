// zoahost: a small ZOA host program. It configures this process's kernel, loads the
// Thrift bridge the way a kernel does (dlopen and the one exported symbol), calls its
// entry point and reports what the descriptor received.
//
//   zoahost [options] init     initialise, report, clean up
//   zoahost [options] describe REF-OR-FILE [--probe] [--json]
//                              what a reference text holds (DescribeCommand.h)
//   zoahost [options] serve [--types FILE.xml]... [--export calc | --export hub | --export echo:INTERFACE]...
//                           [--ref-file FILE] [--block METHOD] [--stats-file FILE]
//                              load the type files, initialise, export the objects in the
//                              order given and print one reference text per line (also
//                              into the reference file), report the listening ports,
//                              print "ready", serve until SIGINT or SIGTERM, clean up
//                              and print the bridge's objectCount and the host
//                              allocator's live blocks, then and before the exports.
//                              On SIGUSR1 the bridge's figures go to standard error as
//                              one JSON line (LiveFigures.h); with NOTIFY_SOCKET set,
//                              a service manager is told READY=1 and STOPPING=1
//                              (ServiceNotify.h)
//
// Exit status: 0 success, 1 the bridge could not be loaded, initialised or export an
// object, 2 bad usage (options, type files, interface names, the reference file).
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "CallCommand.h"
#include "DescribeCommand.h"
#include "Frame/FiguresLine.h"
#include "LiveFigures.h"
#include "ServiceNotify.h"
#include "samples/Calculator.h"
#include "samples/EchoServant.h"
#include "samples/Hub.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/HostMemory.h"
#include "ZOA/InterfaceCast.h"
#include "ZOA/Kernel.h"
#include "ZOA/Services/GeneralRemotingRemoteService.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"
#include "zoahost/BridgeIdentity.h"
#include "zoahost/ClientOptions.h"
#include "zoahost/DefaultBridge.h"
#include "zoahost/ListeningSockets.h"

namespace {

using ZOA::Framework::Bridges::BridgeConfig;
using ZOA::Framework::Bridges::BridgeDescriptor;
using ZOA::Framework::Bridges::BridgeError;
using ZOA::Framework::Bridges::BridgeInitializeFn;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zoahost [options] <command> [command options]\n"
    "       zoahost <command> --help    the options of one command\n"
    "commands:\n"
    "  init      initialise the bridge, report what it set, clean up\n"
    "  serve     initialise the bridge, export objects, report its listening ports, serve until\n"
    "            SIGINT/SIGTERM\n"
    "  describe  print what a reference text holds; --probe asks its server whether it still\n"
    "            knows the text's key\n"
    "  call      call a method of a remote object with JSON arguments, print the outputs as JSON\n"
    "options (before the command):\n";

// The options that init and serve share.
const char kCommonOptions[] =
    "  --bridge PATH         the bridge library to load (default: the one in the lib/ beside zoahost's bin/)\n"
    "  --kernel-id N         this process's kernel id, decimal or 0x-hexadecimal (default 1)\n"
    "  --resource DIR        resource directory whose certificates/ serves the kwe transport\n"
    "                        (default: the Resource variable; without it a throwaway identity\n"
    "                        is generated for this run)\n"
    "  --proxy-optimization  switch proxy optimisation on\n"
    "  --help                this text\n";

const char kInitUsage[] =
    "usage: zoahost [options] init\n"
    "Loads the bridge, calls its entry point, prints what the descriptor received and cleans\n"
    "up. Exit status 0, or 1 when the bridge cannot be loaded or initialised.\n"
    "options:\n";

const char kServeUsage[] =
    "usage: zoahost [options] serve [--types FILE.xml]... [--export calc | --export hub | --export echo:INTERFACE]...\n"
    "                               [--ref-file FILE] [--block METHOD] [--stats-file FILE]\n"
    "Loads the type files, initialises the bridge, exports the objects in the order given and\n"
    "prints one reference text per line, the listening ports and \"ready\"; serves until\n"
    "SIGINT or SIGTERM, then cleans up and prints the bridge's objectCount and the host\n"
    "allocator's live blocks. On SIGUSR1 the bridge's figures go to standard error as one\n"
    "JSON line. With NOTIFY_SOCKET set, tells the service manager READY=1 and STOPPING=1.\n"
    "Exit status 0, 1 when the bridge fails, 2 bad usage.\n"
    "options:\n";

const char kServeOptions[] =
    "serve options (any number, in any order):\n"
    "  --types FILE.xml      load the type definitions of FILE (docs/type-xml.md)\n"
    "  --export calc         export the sample calculator (Demo.ICalculator)\n"
    "  --export hub          export the sample hub (Demo.IHub: listeners called back, a calculator\n"
    "                        kept and handed on)\n"
    "  --export echo:INTF    export an echo servant implementing the loaded interface INTF\n"
    "  --ref-file FILE       also write the reference texts, one per line, into FILE\n"
    "  --block METHOD        exported objects never return from methods named METHOD: such a\n"
    "                        call prints \"blocked in METHOD\" and waits until the process is\n"
    "                        killed (stop such a host with SIGKILL)\n"
    "  --stats-file FILE     on SIGUSR1 also replace FILE with the figures line (a temporary\n"
    "                        file in FILE's folder, renamed over it)\n";

// The help of one command, or the overview for any other word.
std::string helpFor(const std::string& command) {
  if (command == "init") return std::string(kInitUsage) + kCommonOptions;
  if (command == "serve") return std::string(kServeUsage) + kCommonOptions + kServeOptions;
  if (command == "describe") return zoahost::DescribeCommand::help();
  return std::string(kUsage) + kCommonOptions + kServeOptions;
}

// One object to export: the calculator, the hub, or an echo servant of a named interface.
struct ExportRequest {
  enum Kind { kCalculator, kHub, kEcho };
  Kind kind = kCalculator;
  std::string interfaceName;  // echo only
  std::string label() const {
    return kind == kCalculator ? "calc" : kind == kHub ? "hub" : "echo:" + interfaceName;
  }
};

struct Options {
  std::string command;
  std::string bridge = zoahost::defaultBridge();
  uint32_t kernelId = 1;
  std::string resource;
  bool proxyOptimization = false;
  std::vector<std::string> typeFiles;
  std::vector<ExportRequest> exports;
  std::string refFile;
  std::string blockMethod;
  std::string statsFile;
  int restIndex = 0;  // describe: where its own words begin
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "zoahost: %s\n%s", message.c_str(), helpFor("").c_str());
  std::exit(kExitUsage);
}

Options parseOptions(int argc, char** argv) {
  Options options;
  bool help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) usageError(std::string("option ") + name + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--bridge") {
      options.bridge = value("--bridge");
      if (options.bridge.empty()) usageError("option --bridge needs a path");
    } else if (arg == "--kernel-id") {
      const std::string text = value("--kernel-id");
      if (!zoahost::parseKernelId(text, &options.kernelId)) {
        usageError("bad kernel id '" + text + "' (expected an unsigned 32-bit number)");
      }
    } else if (arg == "--resource") {
      options.resource = value("--resource");
      if (options.resource.empty()) usageError("option --resource needs a directory");
    } else if (arg == "--proxy-optimization") {
      options.proxyOptimization = true;
    } else if (arg == "--types") {
      options.typeFiles.push_back(value("--types"));
      if (options.typeFiles.back().empty()) usageError("option --types needs a file");
    } else if (arg == "--export") {
      const std::string what = value("--export");
      ExportRequest request;
      if (what == "calc") {
        request.kind = ExportRequest::kCalculator;
      } else if (what == "hub") {
        request.kind = ExportRequest::kHub;
      } else if (what.rfind("echo:", 0) == 0 && what.size() > 5) {
        request.kind = ExportRequest::kEcho;
        request.interfaceName = what.substr(5);
      } else {
        usageError("bad export '" + what + "' (expected calc, hub or echo:INTERFACE)");
      }
      options.exports.push_back(request);
    } else if (arg == "--ref-file") {
      options.refFile = value("--ref-file");
      if (options.refFile.empty()) usageError("option --ref-file needs a file");
    } else if (arg == "--stats-file") {
      options.statsFile = value("--stats-file");
      if (options.statsFile.empty()) usageError("option --stats-file needs a file");
    } else if (arg == "--block") {
      options.blockMethod = value("--block");
      if (options.blockMethod.empty()) usageError("option --block needs a method name");
    } else if (!arg.empty() && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else if (options.command.empty()) {
      options.command = arg;
      if (arg == "describe" && !help) {  // the rest is describe's own
        options.restIndex = i + 1;
        return options;
      }
    } else {
      usageError("unexpected argument '" + arg + "'");
    }
  }
  if (help) {
    std::fputs(helpFor(options.command).c_str(), stdout);
    std::exit(kExitOk);
  }
  if (options.command.empty()) usageError("no command given");
  if (options.command != "init" && options.command != "serve") {
    usageError("unknown command '" + options.command + "'");
  }
  if (options.command != "serve" &&
      (!options.typeFiles.empty() || !options.exports.empty() || !options.refFile.empty() ||
       !options.blockMethod.empty() || !options.statsFile.empty())) {
    usageError("--types, --export, --ref-file, --block and --stats-file are options of serve");
  }
  return options;
}

// The host's part of the descriptor, and the bridge it was handed to.
class LoadedBridge {
 public:
  LoadedBridge() = default;
  LoadedBridge(const LoadedBridge&) = delete;
  LoadedBridge& operator=(const LoadedBridge&) = delete;
  // The library stays loaded until the process ends: its server threads run inside it.

  bool load(const std::string& path) {
    m_library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
      std::fprintf(stderr, "zoahost: cannot load the bridge %s: %s\n", path.c_str(), ::dlerror());
      return false;
    }
    m_initialize = reinterpret_cast<BridgeInitializeFn>(
        ::dlsym(m_library, ZOA::Framework::Bridges::kBridgeInitializeSymbol));
    if (!m_initialize) {
      std::fprintf(stderr, "zoahost: %s does not export %s\n", path.c_str(),
                   ZOA::Framework::Bridges::kBridgeInitializeSymbol);
      return false;
    }
    return true;
  }

  // The entry point's result; a raised host exception is reported and counts as -1.
  int32_t initialize(const Options& options) {
    m_config.kernelId = options.kernelId;
    m_config.proxyOptimization = options.proxyOptimization;
    m_config.remotingRemote = ZOA::interfaceCast<ZOA::ZOAIGeneralRemotingRemoteInterface>(
        ZOA::Kernel::instance().findService(ZOA::GeneralRemotingRemoteService::serviceName()).get(),
        true);
    m_descriptor.bridgeName = "ThriftRpc";
    m_descriptor.config = &m_config;
    try {
      const int32_t result = m_initialize(&m_descriptor);
      std::printf("ZOABridge_Bridge_initialize returned %d\n", result);
      return result;
    } catch (const ZOA::ZOAException_20& e) {
      std::printf("ZOABridge_Bridge_initialize raised %s %d: %s\n", e.getName().c_str(),
                  e.getCode(), e.getText().c_str());
      return -1;
    }
  }

  void report() const {
    auto set = [](const void* p) { return p ? "set" : "not set"; };
    const BridgeError outcome = m_descriptor.error();
    std::printf("  errorCode: %d\n", outcome.code);
    std::printf("  errorText: %s\n", outcome.text.c_str());
    std::printf("  bridgeData: %s\n", set(m_descriptor.bridgeData));
    std::printf("  getLangProxy: %s\n", set(reinterpret_cast<const void*>(m_descriptor.getLangProxy)));
    std::printf("  getZOABinProxy: %s\n",
                set(reinterpret_cast<const void*>(m_descriptor.getZOABinProxy)));
    std::printf("  cleanup: %s\n", set(reinterpret_cast<const void*>(m_descriptor.cleanup)));
    std::printf("  kernelEvent: %s\n", set(reinterpret_cast<const void*>(m_descriptor.kernelEvent)));
    std::fflush(stdout);
  }

  // The object's reference text through the descriptor's getLangProxy, or false with the
  // descriptor's error in *error.
  bool exportObject(const ZOA::TypeCodeRef& type, ZOABinaryObject* object, std::string* text,
                    std::string* error) {
    const ZOA::ZOAUUID id = type->getUUID();
    ZOAReferenceHolder* holder = m_descriptor.getLangProxy
                                     ? m_descriptor.getLangProxy(&m_descriptor, id.first, id.second, 1, object)
                                     : nullptr;
    if (!holder) {
      const BridgeError outcome = m_descriptor.error();
      *error = "getLangProxy failed with " + std::to_string(outcome.code) + ": " + outcome.text;
      return false;
    }
    text->assign(holder->text ? holder->text : "", holder->length > 0 ? static_cast<size_t>(holder->length) : 0);
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    return true;
  }

  // Sends the kernel event on which the bridge writes its figures line.
  void askForFigures() {
    if (!m_descriptor.kernelEvent) return;
    ZOA::Framework::Bridges::BridgeEvent event;
    event.code = ZOA::Framework::Remoting::ThriftRpc::FiguresLine::kFiguresEvent;
    m_descriptor.kernelEvent(nullptr, &event);
  }

  // The bridge's live proxies and stubs (its objectCount).
  int32_t objectCount() const { return m_config.objectCount.load(); }

  void cleanup() {
    if (!m_descriptor.cleanup) return;
    m_descriptor.cleanup(&m_descriptor);
    m_descriptor.cleanup = nullptr;  // the entry points must not be called after cleanup
    std::printf("cleanup done\n");
    std::fflush(stdout);
  }

 private:
  void* m_library = nullptr;
  BridgeInitializeFn m_initialize = nullptr;
  BridgeConfig m_config;
  BridgeDescriptor m_descriptor;
};

void reportListeningPorts(LoadedBridge& bridge) {
  // The bridge's figures name its servers and their ports, fixed ones (TbServerPortU,
  // ...) included.
  const nlohmann::json figures =
      nlohmann::json::parse(zoahost::LiveFigures::askNow([&bridge] { bridge.askForFigures(); }), nullptr, false);
  if (figures.is_object() && figures.contains("servers") && figures["servers"].is_array() &&
      !figures["servers"].empty()) {
    for (const nlohmann::json& server : figures["servers"]) {
      if (server.value("state", "") != "Up") continue;
      std::printf("listening on port %d (%s)\n", server.value("port", 0), server.value("name", "unknown").c_str());
    }
    std::fflush(stdout);
    return;
  }
  // A bridge that writes no figures: the host sees only its own listening sockets. The
  // servers start in a fixed order, each on the first free port from 32768 upward, so
  // the lowest port is the unsecure server's, the next the kwe-secure one's.
  static const char* const kNames[] = {"tbs_u", "tbs_w", "tbs_s"};
  const std::vector<int> ports = zoahost::listeningTcpPorts();
  for (size_t i = 0; i < ports.size(); ++i) {
    std::printf("listening on port %d (%s)\n", ports[i], i < 3 ? kNames[i] : "unknown");
  }
  if (ports.empty()) std::printf("listening on no port\n");
  std::fflush(stdout);
}

// An exported object whose methods of one name never return, so that a peer can watch
// a host die in the middle of a call: such a call prints "blocked in <name>" and waits
// until the process is killed. Every other call, and the reference counting, go to the
// object inside. The face itself lives until the process ends (see blockingFaces), since
// a blocked call is still inside it then.
class BlockingFace {
 public:
  BlockingFace(ZOA::Component::LocalObjectRef inner, ZOA::TypeCodeRef type, std::string method)
      : m_inner(std::move(inner)), m_type(std::move(type)), m_method(std::move(method)) {
    m_binary.addReference = &BlockingFace::addReference;
    m_binary.releaseReference = &BlockingFace::releaseReference;
    m_binary.getInterface = &BlockingFace::getInterface;
    m_binary.invoke = &BlockingFace::invoke;
    m_binary.bridgeKind = 0;
  }
  BlockingFace(const BlockingFace&) = delete;
  BlockingFace& operator=(const BlockingFace&) = delete;

  ZOABinaryObject* object() { return &m_binary; }

 private:
  // m_binary is the first member: the record's address is the face's.
  static BlockingFace* self(ZOABinaryObject* object) { return reinterpret_cast<BlockingFace*>(object); }
  static void addReference(ZOABinaryObject* object) {
    ZOABinaryObject* inner = self(object)->m_inner.get();
    inner->addReference(inner);
  }
  static void releaseReference(ZOABinaryObject* object) {
    ZOABinaryObject* inner = self(object)->m_inner.get();
    inner->releaseReference(inner);
  }
  static int32_t getInterface(ZOABinaryObject* object, const ZOAString* name, ZOABinaryObject** out) {
    ZOABinaryObject* inner = self(object)->m_inner.get();
    return inner->getInterface(inner, name, out);
  }
  static void invoke(ZOABinaryObject* object, int32_t method, void** args, void* returnSpace,
                     ZOAExceptionRecord* exception) {
    BlockingFace* face = self(object);
    if (method >= 0 && static_cast<uint32_t>(method) < face->m_type->getMethodCount() &&
        face->m_type->getMethodName(static_cast<uint32_t>(method)) == face->m_method) {
      std::printf("blocked in %s\n", face->m_method.c_str());
      std::fflush(stdout);
      for (;;) ::pause();  // the stop signals are blocked on every thread but sigwait's
    }
    face->m_inner.invoke(method, args, returnSpace, exception);
  }

  ZOABinaryObject m_binary{};
  ZOA::Component::LocalObjectRef m_inner;
  ZOA::TypeCodeRef m_type;
  std::string m_method;
};

// The blocking faces of this run, kept until the process ends (a blocked call never
// leaves its face).
std::vector<std::unique_ptr<BlockingFace>>& blockingFaces() {
  static std::vector<std::unique_ptr<BlockingFace>> faces;
  return faces;
}

// An object ready for export, with the interface it is offered as.
struct PreparedExport {
  std::string label;
  ZOA::TypeCodeRef type;
  ZOA::Component::LocalObjectRef object;
};

// A bad type file, interface name or reference file: the message, and status 2.
int badInput(const std::string& message) {
  std::fprintf(stderr, "zoahost: %s\n", message.c_str());
  return kExitUsage;
}

// Loads the type files and builds the objects to export, before any server starts, so
// that a bad file or name costs nothing but the message. False with *error set on failure.
bool prepareExports(const Options& options, std::vector<PreparedExport>* prepared,
                    std::string* error) {
  // The calculator's types are compiled in: they come first, so that an echo servant can
  // implement them without a type file, and a type file cannot give their names other
  // definitions (loading the same definitions again is harmless).
  try {
    zoasamples::loadCalculatorTypes();
  } catch (const ZOA::ZOAException_20& e) {
    *error = "cannot load the calculator's types: " + e.getText();
    return false;
  }
  for (const std::string& file : options.typeFiles) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
      *error = "cannot read the type file " + file + ": " + std::strerror(errno);
      return false;
    }
    try {
      ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(text.str(), true, nullptr);
    } catch (const ZOA::ZOAException_20& e) {
      *error = "invalid type file " + file + ": " + e.getText();
      return false;
    }
  }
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
        p.type = ZOA::getCachedTypeCode_20_0(request.interfaceName, false);
        if (!p.type || !p.type->isValid() || p.type->getKind() != ZOA::tk_interface) {
          *error = "unknown interface '" + request.interfaceName +
                   "' (load its definition with --types FILE.xml)";
          return false;
        }
        p.object = zoasamples::makeEchoServant(p.type);
      }
    } catch (const ZOA::ZOAException_20& e) {
      *error = "cannot make " + p.label + ": " + e.getText();
      return false;
    } catch (const std::exception& e) {
      *error = "cannot make " + p.label + ": " + e.what();
      return false;
    }
    if (!options.blockMethod.empty()) {
      blockingFaces().push_back(std::make_unique<BlockingFace>(p.object, p.type, options.blockMethod));
      p.object = ZOA::Component::LocalObjectRef::retain(blockingFaces().back()->object());
    }
    prepared->push_back(std::move(p));
  }
  return true;
}

// Exports the objects in order; their reference texts go to standard output and, when
// asked for, one per line into the reference file.
bool exportAll(LoadedBridge& bridge, const std::vector<PreparedExport>& prepared,
               std::ofstream* refFile) {
  for (const PreparedExport& p : prepared) {
    std::string text;
    std::string error;
    if (!bridge.exportObject(p.type, p.object.get(), &text, &error)) {
      std::fprintf(stderr, "zoahost: cannot export %s: %s\n", p.label.c_str(), error.c_str());
      return false;
    }
    std::printf("%s\n", text.c_str());
    if (refFile) *refFile << text << '\n';
  }
  std::fflush(stdout);
  if (refFile) {
    refFile->flush();
    if (!*refFile) {
      std::fprintf(stderr, "zoahost: cannot write the reference file\n");
      return false;
    }
  }
  return true;
}

// The bridge's live objects and the host allocator's live blocks at one moment.
struct Accounts {
  int32_t objectCount = 0;
  int64_t liveBlocks = 0;
};

Accounts accountsOf(const LoadedBridge& bridge) {
  return Accounts{bridge.objectCount(), ZOA::Memory::liveBlocks()};
}

// A service manager that asked to be told (NOTIFY_SOCKET) learns the state; failing to
// tell it is reported and serving goes on, as it would without one.
void notifyServiceManager(const char* state) {
  std::string error;
  if (!zoahost::ServiceNotify::send(state, &error)) std::fprintf(stderr, "zoahost: %s\n", error.c_str());
}

int serveUntilSignal(LoadedBridge& bridge, const sigset_t& stopSignals, const Accounts& beforeExports,
                     zoahost::LiveFigures& figures, const std::string& statsFile) {
  std::string error;
  if (!figures.start([&bridge] { bridge.askForFigures(); }, statsFile, &error)) {
    std::fprintf(stderr, "zoahost: %s\n", error.c_str());
    bridge.cleanup();
    return kExitFailed;
  }
  reportListeningPorts(bridge);
  std::printf("ready\n");
  std::fflush(stdout);
  notifyServiceManager("READY=1");
  int signal = 0;
  if (::sigwait(&stopSignals, &signal) != 0) {
    std::fprintf(stderr, "zoahost: sigwait failed\n");
    figures.stop();
    bridge.cleanup();
    return kExitFailed;
  }
  notifyServiceManager("STOPPING=1");
  std::printf("received %s, stopping\n", ::strsignal(signal));
  std::fflush(stdout);
  // No figures are asked for once the bridge is cleaned up.
  figures.stop();
  bridge.cleanup();
  // Once the servers are down no peer can change either count: a peer that released
  // every reference it took leaves both where they were before the exports.
  const Accounts stopped = accountsOf(bridge);
  std::printf("stopped: objectCount=%d liveBlocks=%lld (before exports: objectCount=%d liveBlocks=%lld)\n",
              stopped.objectCount, static_cast<long long>(stopped.liveBlocks), beforeExports.objectCount,
              static_cast<long long>(beforeExports.liveBlocks));
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (zoahost::isCallCommand(argc, argv)) return zoahost::runCallCommand(argc, argv);
  const Options options = parseOptions(argc, argv);
  if (options.command == "describe") {
    if (!options.resource.empty()) ::setenv("Resource", options.resource.c_str(), 1);
    return zoahost::DescribeCommand::run(argc - options.restIndex, argv + options.restIndex);
  }
  std::vector<PreparedExport> exports;
  std::string error;
  if (!prepareExports(options, &exports, &error)) return badInput(error);
  if (!options.statsFile.empty() && !zoahost::LiveFigures::checkStatsFile(options.statsFile, &error)) {
    return badInput("cannot write the stats file " + options.statsFile + " (no temporary file in its folder: " + error + ")");
  }
  std::ofstream refFile;
  if (!options.refFile.empty()) {
    refFile.open(options.refFile, std::ios::out | std::ios::trunc);
    if (!refFile) {
      return badInput("cannot write the reference file " + options.refFile + ": " + std::strerror(errno));
    }
  }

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
  zoahost::LiveFigures::addSignal(&serveSignals);
  if (options.command == "serve") ::pthread_sigmask(SIG_BLOCK, &serveSignals, nullptr);

  zoahost::BridgeIdentity identity;
  if (!identity.setUp(zoahost::BridgeIdentity::Policy::kUnlessConfigured, options.resource, &error)) {
    std::fprintf(stderr, "zoahost: %s\n", error.c_str());
    return kExitFailed;
  }
  if (identity.throwaway()) {
    std::printf("no Resource directory configured; generated a throwaway identity in %s\n",
                identity.throwaway()->resourceDir().c_str());
  }

  zoahost::LiveFigures figures;
  try {
    ZOA::Kernel& kernel = ZOA::Kernel::instance();
    kernel.setKernelId(options.kernelId);
    kernel.installStandardServices();
    if (options.command == "serve") figures.installLogger();
  } catch (const ZOA::ZOAException_20& e) {
    std::fprintf(stderr, "zoahost: cannot configure the kernel: %s\n", e.getText().c_str());
    return kExitFailed;
  }
  std::printf("kernel id 0x%08x, bridge %s\n", options.kernelId, options.bridge.c_str());

  LoadedBridge bridge;
  if (!bridge.load(options.bridge)) return kExitFailed;
  const int32_t result = bridge.initialize(options);
  bridge.report();
  if (result != 0) {
    bridge.cleanup();  // set only when the raise came after the descriptor was filled
    return kExitFailed;
  }
  if (options.command == "serve") {
    const Accounts beforeExports = accountsOf(bridge);
    if (!exportAll(bridge, exports, options.refFile.empty() ? nullptr : &refFile)) {
      bridge.cleanup();
      return kExitFailed;
    }
    refFile.close();
    return serveUntilSignal(bridge, stopSignals, beforeExports, figures, options.statsFile);
  }
  bridge.cleanup();
  return kExitOk;
}
