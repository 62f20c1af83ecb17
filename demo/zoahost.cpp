// zoahost: a small ZOA host program. It configures this process's kernel, loads the
// Thrift bridge the way a kernel does (dlopen and the one exported symbol), calls its
// entry point and reports what the descriptor received.
//
//   zoahost [options] init     initialise, report, clean up
//   zoahost [options] serve    initialise, report the listening ports, print "ready",
//                              serve until SIGINT or SIGTERM, clean up
//
// Exit status: 0 success, 1 the bridge could not be loaded or initialised, 2 bad usage.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ListeningSockets.h"
#include "ThrowawayIdentity.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/InterfaceCast.h"
#include "ZOA/Kernel.h"
#include "ZOA/Services/GeneralRemotingRemoteService.h"
#include "ZOA/ZOAException_20.h"

namespace {

using ZOA::Framework::Bridges::BridgeConfig;
using ZOA::Framework::Bridges::BridgeDescriptor;
using ZOA::Framework::Bridges::BridgeInitializeFn;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zoahost [options] <command>\n"
    "commands:\n"
    "  init    initialise the bridge, report what it set, clean up\n"
    "  serve   initialise the bridge, report its listening ports, serve until SIGINT/SIGTERM\n"
    "options:\n"
    "  --bridge PATH         the bridge library to load (default: the one built with zoahost)\n"
    "  --kernel-id N         this process's kernel id, decimal or 0x-hexadecimal (default 1)\n"
    "  --resource DIR        resource directory whose certificates/ serves the kwe transport\n"
    "                        (default: the Resource variable; without it a throwaway identity\n"
    "                        is generated for this run)\n"
    "  --proxy-optimization  switch proxy optimisation on\n"
    "  --help                this text\n";

struct Options {
  std::string command;
  std::string bridge = ZOA_DEFAULT_BRIDGE;
  uint32_t kernelId = 1;
  std::string resource;
  bool proxyOptimization = false;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "zoahost: %s\n%s", message.c_str(), kUsage);
  std::exit(kExitUsage);
}

bool parseKernelId(const std::string& text, uint32_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) usageError(std::string("option ") + name + " needs a value");
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(kExitOk);
    } else if (arg == "--bridge") {
      options.bridge = value("--bridge");
      if (options.bridge.empty()) usageError("option --bridge needs a path");
    } else if (arg == "--kernel-id") {
      const std::string text = value("--kernel-id");
      if (!parseKernelId(text, &options.kernelId)) {
        usageError("bad kernel id '" + text + "' (expected an unsigned 32-bit number)");
      }
    } else if (arg == "--resource") {
      options.resource = value("--resource");
      if (options.resource.empty()) usageError("option --resource needs a directory");
    } else if (arg == "--proxy-optimization") {
      options.proxyOptimization = true;
    } else if (!arg.empty() && arg[0] == '-') {
      usageError("unknown option '" + arg + "'");
    } else if (options.command.empty()) {
      options.command = arg;
    } else {
      usageError("unexpected argument '" + arg + "'");
    }
  }
  if (options.command.empty()) usageError("no command given");
  if (options.command != "init" && options.command != "serve") {
    usageError("unknown command '" + options.command + "'");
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
    std::printf("  errorCode: %d\n", m_descriptor.errorCode);
    std::printf("  errorText: %s\n", m_descriptor.errorText.c_str());
    std::printf("  bridgeData: %s\n", set(m_descriptor.bridgeData));
    std::printf("  getLangProxy: %s\n", set(reinterpret_cast<const void*>(m_descriptor.getLangProxy)));
    std::printf("  getZOABinProxy: %s\n",
                set(reinterpret_cast<const void*>(m_descriptor.getZOABinProxy)));
    std::printf("  cleanup: %s\n", set(reinterpret_cast<const void*>(m_descriptor.cleanup)));
    std::printf("  kernelEvent: %s\n", set(reinterpret_cast<const void*>(m_descriptor.kernelEvent)));
    std::fflush(stdout);
  }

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

void reportListeningPorts() {
  // The host cannot see the bridge's servers; it sees its own listening sockets. The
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

int serveUntilSignal(LoadedBridge& bridge, const sigset_t& stopSignals) {
  reportListeningPorts();
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  if (::sigwait(&stopSignals, &signal) != 0) {
    std::fprintf(stderr, "zoahost: sigwait failed\n");
    bridge.cleanup();
    return kExitFailed;
  }
  std::printf("received %s, stopping\n", ::strsignal(signal));
  std::fflush(stdout);
  bridge.cleanup();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parseOptions(argc, argv);

  // A peer that goes away mid-reply must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Blocked before any thread exists, so that every bridge thread inherits the mask and
  // the signals wait for sigwait.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (options.command == "serve") ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<zoahost::ThrowawayIdentity> identity;
  if (!options.resource.empty()) {
    ::setenv("Resource", options.resource.c_str(), 1);
  } else if (!std::getenv("Resource")) {
    std::string error;
    identity = zoahost::ThrowawayIdentity::create(&error);
    if (!identity) {
      std::fprintf(stderr, "zoahost: cannot generate a throwaway identity: %s\n", error.c_str());
      return kExitFailed;
    }
    ::setenv("Resource", identity->resourceDir().c_str(), 1);
    if (!std::getenv("CertDir")) ::setenv("CertDir", identity->certificatesDir().c_str(), 1);
    std::printf("no Resource directory configured; generated a throwaway identity in %s\n",
                identity->resourceDir().c_str());
  }

  try {
    ZOA::Kernel& kernel = ZOA::Kernel::instance();
    kernel.setKernelId(options.kernelId);
    kernel.installStandardServices();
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
  if (options.command == "serve") return serveUntilSignal(bridge, stopSignals);
  bridge.cleanup();
  return kExitOk;
}
