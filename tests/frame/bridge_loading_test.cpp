// Loads the built bridge library the way a host does and calls its entry point.
//
// The host calls the entry point once per process, and the trace classes are read once
// per process, so every scenario runs in a child process of its own (a death test
// re-executing this program). Each child also gets a private network namespace, so that
// its ports are exactly the first free ones and taking every port of the automatic range
// disturbs no other test running at the same time.
#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "zoahost/ChildProcess.h"
#include "zoahost/ListeningSockets.h"
#include "zoahost/ThrowawayIdentity.h"
#include "support/PrivateNetwork.h"
#include "support/ScratchDir.h"
#include "BridgeServer.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/InterfaceCast.h"
#include "ZOA/Kernel.h"
#include "ZOA/Services/GeneralRemotingRemoteService.h"
#include "ZOA/Services/LoggerService.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZOA_LEAK_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOA_LEAK_CHECKS 1
#endif
#endif
#ifndef ZOA_LEAK_CHECKS
#define ZOA_LEAK_CHECKS 0
#endif
#if ZOA_LEAK_CHECKS
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using ZOA::Framework::Bridges::BridgeConfig;
using ZOA::Framework::Bridges::BridgeDescriptor;
using ZOA::Framework::Bridges::BridgeInitializeFn;
using ZOA::Framework::Remoting::ThriftRpc::ThriftRpcBridgeData;

constexpr int kFirstAutomaticPort = 32768;
constexpr int kPortLimit = 61000;  // excluded

// Marks what the bridge must leave alone.
void* const kHostMark = reinterpret_cast<void*>(uintptr_t{0x5a5a5a5a});

// Collects the child's findings; the child exits 0 only when there are none.
class Findings {
 public:
  template <class A, class B>
  void equal(const A& expected, const B& actual, const std::string& what) {
    if (!(expected == actual)) {
      std::ostringstream s;
      s << what << ": expected [" << expected << "], got [" << actual << "]\n";
      m_text += s.str();
    }
  }
  void check(bool ok, const std::string& what) {
    if (!ok) m_text += what + "\n";
  }
  // Runs before the child exits: _exit skips destructors, and a scenario's temporary
  // identity directory must not outlive the test.
  void atExit(std::function<void()> cleanup) { m_cleanups.push_back(std::move(cleanup)); }
  [[noreturn]] void exitChild() {
    for (auto it = m_cleanups.rbegin(); it != m_cleanups.rend(); ++it) (*it)();
    m_cleanups.clear();
#if ZOA_LEAK_CHECKS
    // _exit skips the exit-time leak check, so it runs here, while the servers may run.
    if (__lsan_do_recoverable_leak_check() != 0) m_text += "leaks found (report above)\n";
#endif
    std::fputs(m_text.c_str(), stderr);
    std::fflush(stderr);
    // _exit: the bridge's server threads may still run; static destructors must not.
    ::_exit(m_text.empty() ? 0 : 1);
  }

 private:
  std::string m_text;
  std::vector<std::function<void()>> m_cleanups;
};

bool enterPrivateNetwork() { return zoatest::enterPrivateNetwork().empty(); }

// Whether a child can have a network namespace of its own.
bool childCanIsolate() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(enterPrivateNetwork() ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Holds every port of the automatic range, bound and listening on all addresses. The
// ports are spread over helper processes so that no process needs more descriptors
// than the usual limit allows; the helpers release them when the holder goes.
class AutomaticPortHolder {
 public:
  explicit AutomaticPortHolder(Findings& findings) {
    int control[2];
    if (::pipe(control) != 0) {
      findings.check(false, "pipe");
      return;
    }
    m_control = control[1];
    for (int first = kFirstAutomaticPort; first < kPortLimit; first += kPortsPerHelper) {
      const int last = std::min(first + kPortsPerHelper, kPortLimit);
      int status[2];
      if (::pipe(status) != 0) break;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(control[1]);
        ::close(status[0]);
        const char ok = holdPorts(first, last) ? 1 : 0;
        (void)!::write(status[1], &ok, 1);
        char byte;
        while (::read(control[0], &byte, 1) > 0) {
        }
        ::_exit(0);
      }
      ::close(status[1]);
      char ok = 0;
      const bool answered = pid > 0 && ::read(status[0], &ok, 1) == 1;
      ::close(status[0]);
      if (pid > 0) m_helpers.push_back(pid);
      findings.check(answered && ok == 1, "could not take ports " + std::to_string(first) + ".." +
                                              std::to_string(last - 1));
    }
    ::close(control[0]);
  }
  ~AutomaticPortHolder() {
    if (m_control >= 0) ::close(m_control);
    for (pid_t pid : m_helpers) ::waitpid(pid, nullptr, 0);
  }

 private:
  static constexpr int kPortsPerHelper = 8000;

  static bool holdPorts(int first, int last) {
    for (int port = first; port < last; ++port) {
      const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);  // dual-stack: covers IPv4 too
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_any;
      address.sin6_port = htons(static_cast<uint16_t>(port));
      const int off = 0;
      if (fd < 0 || ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(fd, 1) != 0) {
        return false;
      }
    }
    return true;  // the descriptors stay open until the helper exits
  }

  int m_control = -1;
  std::vector<pid_t> m_helpers;
};

// The host side of one initialisation: kernel, captured logger, descriptor, library.
class Host {
 public:
  explicit Host(Findings& findings) : m_findings(findings) {}

  void configureKernel(uint32_t kernelId, bool participates) {
    ZOA::Kernel& kernel = ZOA::Kernel::instance();
    kernel.reset();
    kernel.setKernelId(kernelId);
    kernel.installStandardServices();
    m_logger = ZOA::LoggerService::inMemory();
    kernel.registerService(ZOA::LoggerService::serviceName(),
                           ZOA::CountedRef<ZOA::ZOAIService>::retain(m_logger->asService()));
    ZOA::CountedRef<ZOA::ZOAIService> remoting =
        kernel.findService(ZOA::GeneralRemotingRemoteService::serviceName());
    static_cast<ZOA::GeneralRemotingRemoteService*>(
        ZOA::interfaceCast<ZOA::ZOAIGeneralRemotingRemoteInterface>(remoting.get(), true).get())
        ->setParticipatesInInvocation(participates);
    config.kernelId = kernelId;
    config.objectCount = 17;  // the bridge resets it
    config.remotingRemote =
        ZOA::interfaceCast<ZOA::ZOAIGeneralRemotingRemoteInterface>(remoting.get(), true);
    descriptor.config = &config;
    descriptor.bridgeData = kHostMark;
    descriptor.hostSlot1 = descriptor.hostSlot2 = descriptor.hostSlot3 = descriptor.hostSlot4 = kHostMark;
    descriptor.errorCode = 77;
    descriptor.errorText = "host text";
  }

  // The library stays loaded: its server threads run inside it.
  int32_t loadAndInitialize() {
    void* library = ::dlopen(ZOA_BRIDGE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      m_findings.check(false, std::string("dlopen: ") + ::dlerror());
      m_findings.exitChild();
    }
    auto initialize = reinterpret_cast<BridgeInitializeFn>(
        ::dlsym(library, ZOA::Framework::Bridges::kBridgeInitializeSymbol));
    m_findings.check(initialize != nullptr, "entry point not found");
    if (!initialize) m_findings.exitChild();
    return initialize(&descriptor);
  }

  // The trace lines the bridge wrote (level 0), without their "pid[...] " prefix, which
  // is checked here.
  std::vector<std::string> traceLines() const {
    const std::string prefix = "pid[" + std::to_string(::getpid()) + "] ";
    std::vector<std::string> lines;
    for (const ZOA::LoggerService::Entry& entry : m_logger->entries()) {
      if (entry.level != 0) continue;
      if (entry.text.compare(0, prefix.size(), prefix) != 0) {
        m_findings.check(false, "trace line without its prefix: " + entry.text);
        continue;
      }
      lines.push_back(entry.text.substr(prefix.size()));
    }
    return lines;
  }

  void checkEntryPointsUntouched() {
    m_findings.equal(kHostMark, descriptor.bridgeData, "bridgeData");
    m_findings.check(!descriptor.getLangProxy && !descriptor.getZOABinProxy && !descriptor.cleanup &&
                         !descriptor.kernelEvent,
                     "entry points were written");
  }

  BridgeConfig config;
  BridgeDescriptor descriptor;

 private:
  Findings& m_findings;
  ZOA::CountedRef<ZOA::LoggerService> m_logger;
};

void setTraceClasses(const char* value) {
  if (value) {
    ::setenv("DEBUG_THRIFTBRIDGE", value, 1);
  } else {
    ::unsetenv("DEBUG_THRIFTBRIDGE");
  }
}

int32_t plainFirstCall(int port) {
  namespace transport = apache::thrift::transport;
  auto socket = std::make_shared<transport::TSocket>("127.0.0.1", port);
  auto buffered = std::make_shared<transport::TBufferedTransport>(socket);
  ZOA::Framework::Remoting::ThriftRpc::BridgeServerClient client(
      std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffered));
  buffered->open();
  const int32_t answer = client.hackToBypassSelfSignedCertificatesOnFirstCall();
  buffered->close();
  return answer;
}

const std::vector<std::string> kInitTraces = {
    "------(ZOABridge_Bridge_initialize ThriftRpcBridge)-------------",
    "ThriftRpcBridge(static) - initialize - Proxy optimization is 1",
    "------(ZOABridge_Bridge_initialize: starting thrift server)-------------",
    "---(ZOABridge_Bridge_initialize: thrift server started ok)---",
    "ThriftRpcBridge: ZOABridge_Bridge_initialize: thrift bridge initialized",
};
const std::string kFailureTrace =
    "ThriftRpcBridge: initialization failed, could not start thrift bridge server";

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Success: servers listening when the entry point returns, descriptor and record filled.
[[noreturn]] void successScenario(const char* traceClasses, bool proxyOptimization,
                                  bool participates) {
  Findings findings;
  findings.check(enterPrivateNetwork(), "no private network");
  setTraceClasses(traceClasses);
  std::string error;
  std::unique_ptr<zoahost::ThrowawayIdentity> identity = zoahost::ThrowawayIdentity::create(&error);
  findings.check(identity != nullptr, "identity: " + error);
  if (!identity) findings.exitChild();
  findings.atExit([&identity] { identity.reset(); });
  ::setenv("Resource", identity->resourceDir().c_str(), 1);

  Host host(findings);
  host.configureKernel(1, participates);
  host.config.proxyOptimization = proxyOptimization;
  const int32_t result = host.loadAndInitialize();

  findings.equal(0, result, "result");
  findings.equal(0, host.descriptor.errorCode, "errorCode");
  findings.equal(std::string(), host.descriptor.errorText, "errorText");
  findings.equal(0, host.config.objectCount.load(), "objectCount");
  findings.check(host.descriptor.getLangProxy && host.descriptor.getZOABinProxy &&
                     host.descriptor.cleanup && host.descriptor.kernelEvent,
                 "an entry point is missing");
  findings.check(host.descriptor.hostSlot1 == kHostMark && host.descriptor.hostSlot2 == kHostMark &&
                     host.descriptor.hostSlot3 == kHostMark && host.descriptor.hostSlot4 == kHostMark,
                 "a host slot was written");

  const auto* bridge = static_cast<const ThriftRpcBridgeData*>(host.descriptor.bridgeData);
  findings.check(bridge && bridge != kHostMark, "bridgeData not set");
  if (!bridge || bridge == kHostMark) findings.exitChild();
  findings.equal(std::string("ZOAThriftRpcBridge"), bridge->name, "name");
  findings.equal(proxyOptimization, bridge->proxyOptimization, "proxyOptimization");
  findings.equal(participates, bridge->routeViaRemoting, "routeViaRemoting");
  findings.equal(participates, static_cast<bool>(bridge->remotingRemote), "remotingRemote held");
  findings.check(bridge->config.attachedTo(&host.config), "config back pointer");
  // NotImplemented: one converter per direction in slots 0, 18, 19, 24, 30; 32-34 empty.
  for (const auto* table : {bridge->binToRpc, bridge->rpcToBin}) {
    const char* name = table == bridge->binToRpc ? "binToRpc" : "rpcToBin";
    for (int slot = 0; slot < ZOA::kTypeKindCount; ++slot) {
      const bool notImplemented = slot == 0 || slot == 18 || slot == 19 || slot == 24 || slot == 30;
      const std::string where = std::string(name) + "[" + std::to_string(slot) + "]";
      if (slot >= 32) {
        findings.check(table[slot] == nullptr, where + " is not empty");
      } else if (notImplemented) {
        findings.check(table[slot] == table[0] && table[0] != nullptr, where + " is not NotImplemented");
      } else {
        findings.check(table[slot] != nullptr && table[slot] != table[0], where + " has no converter");
      }
    }
  }
  findings.check(bridge->binToRpc[0] != bridge->rpcToBin[0], "one NotImplemented for both directions");

  // In a fresh namespace the unsecure server gets the first port and the kwe-secure one
  // the next; both listen before the entry point returns.
  const std::vector<int> ports = zoahost::listeningTcpPorts();
  findings.equal(2u, ports.size(), "listening sockets");
  if (ports.size() == 2) {
    findings.equal(kFirstAutomaticPort, ports[0], "first port");
    findings.equal(kFirstAutomaticPort + 1, ports[1], "second port");
    try {
      findings.equal(0, plainFirstCall(ports[0]), "answer of the unsecure server");
    } catch (const std::exception& e) {
      findings.check(false, std::string("call to the unsecure server: ") + e.what());
    }
  }

  const std::vector<std::string> lines = host.traceLines();
  for (const std::string& line : kInitTraces) {
    std::string expected = line;
    if (!proxyOptimization && line.find("Proxy optimization") != std::string::npos) {
      expected.back() = '0';
    }
    findings.equal(traceClasses != nullptr, contains(lines, expected), "trace line '" + expected + "'");
  }

  host.descriptor.cleanup(&host.descriptor);
  findings.equal(0u, zoahost::listeningTcpPorts().size(), "listening sockets after cleanup");
  findings.check(host.descriptor.bridgeData == nullptr, "bridgeData left dangling after cleanup");
  findings.exitChild();
}

// Failure: the servers cannot start; the entry point reports and touches nothing else.
[[noreturn]] void failureScenario(bool takePorts) {
  Findings findings;
  findings.check(enterPrivateNetwork(), "no private network");
  setTraceClasses(nullptr);
  std::string error;
  std::unique_ptr<zoahost::ThrowawayIdentity> identity = zoahost::ThrowawayIdentity::create(&error);
  findings.check(identity != nullptr, "identity: " + error);
  if (!identity) findings.exitChild();
  findings.atExit([&identity] { identity.reset(); });
  std::unique_ptr<AutomaticPortHolder> ports;
  if (takePorts) {
    ports = std::make_unique<AutomaticPortHolder>(findings);
    ::setenv("Resource", identity->resourceDir().c_str(), 1);
  } else {
    // A resource directory without certificates: the kwe-secure server cannot start.
    ::setenv("Resource", (identity->resourceDir() + "/certificates").c_str(), 1);
  }

  Host host(findings);
  host.configureKernel(1, true);
  const int32_t result = host.loadAndInitialize();
  findings.equal(-1, result, "result");
  findings.equal(1, host.descriptor.errorCode, "errorCode");
  findings.equal(std::string("failed to start thrift bridge server"), host.descriptor.errorText,
                 "errorText");
  findings.equal(17, host.config.objectCount.load(), "objectCount");
  host.checkEntryPointsUntouched();
  findings.check(contains(host.traceLines(), kFailureTrace), "failure line not written");
  if (!takePorts) {
    // Regression: the unsecure server, which did start, went on listening and answering
    // peers after the failed initialisation, and the host had no entry point to stop it.
    const std::vector<int> listening = zoahost::listeningTcpPorts();
    findings.equal(0u, listening.size(), "listening sockets after the failed initialisation");
  }
  ports.reset();
  findings.exitChild();
}

// The message dispatcher is missing: the host's exception reaches the host, after the
// descriptor was filled.
[[noreturn]] void missingDispatcherScenario() {
  Findings findings;
  findings.check(enterPrivateNetwork(), "no private network");
  setTraceClasses(nullptr);
  std::string error;
  std::unique_ptr<zoahost::ThrowawayIdentity> identity = zoahost::ThrowawayIdentity::create(&error);
  if (!identity) findings.exitChild();
  findings.atExit([&identity] { identity.reset(); });
  ::setenv("Resource", identity->resourceDir().c_str(), 1);
  Host host(findings);
  host.configureKernel(1, false);
  ZOA::Kernel::instance().unregisterService("ZOA.Framework.MessageDispatcher");
  try {
    host.loadAndInitialize();
    findings.check(false, "the entry point returned");
  } catch (const ZOA::ZOASystemException_20& e) {
    findings.equal(2010000001, e.getCode(), "code");
    findings.equal(std::string("Cast from interface ZOA.ZOAIService to ZOA.Framework.ZOAIMsgTableManager"
                               " failed. Object does not implement the desired interface."),
                   e.getText(), "text");
  }
  findings.equal(0, host.descriptor.errorCode, "errorCode");
  findings.check(host.descriptor.cleanup != nullptr, "descriptor not filled before the raise");
  findings.exitChild();
}

// A proxy of the object behind `referenceText`, offered as the sample calculator, through
// the published entry point, with the host's first reference added; null when refused.
ZOABinaryObject* calculatorProxy(Host& host, const std::string& referenceText) {
  const ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0("Demo.ICalculator", false);
  if (!type) return nullptr;
  const ZOA::ZOAUUID id = type->getUUID();
  ZOAReferenceHolder* holder = ZOA::Framework::Bridges::newReferenceHolder(referenceText);
  ZOABinaryObject* proxy = host.descriptor.getZOABinProxy(&host.descriptor, id.first, id.second, 1, holder);
  ZOA::Framework::Bridges::freeReferenceHolder(holder);
  if (proxy != nullptr) proxy->addReference(proxy);
  return proxy;
}

// The trace lines that contain every one of `parts`.
size_t linesWith(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&parts](const std::string& line) {
    return std::all_of(parts.begin(), parts.end(),
                       [&line](const std::string& part) { return line.find(part) != std::string::npos; });
  }));
}

// Regression: cleanup freed the bridge record that every proxy keeps, while the host
// owns its proxies and releases them, or calls through them, when it likes: a release
// after cleanup read freed memory (AddressSanitizer: heap-use-after-free in
// ~ZOABinProxy, objectCount), and so did a call (statIndex). Each proxy holds a share
// of the record now, and none touches the host's configuration after cleanup (the host
// here frees it as soon as cleanup has returned): a call completes against the live
// peer, each release gives the peer its reference back, and the last frees the record.
[[noreturn]] void proxiesAfterCleanupScenario() {
  Findings findings;
  findings.check(enterPrivateNetwork(), "no private network");
  setTraceClasses("sp");
  std::string error;
  std::unique_ptr<zoahost::ThrowawayIdentity> identity = zoahost::ThrowawayIdentity::create(&error);
  findings.check(identity != nullptr, "identity: " + error);
  if (!identity) findings.exitChild();
  findings.atExit([&identity] { identity.reset(); });
  ::setenv("Resource", identity->resourceDir().c_str(), 1);
  std::ifstream types(ZOA_SOURCE_DIR "/SampleComponents/types/calculator.xml");
  std::ostringstream typesText;
  typesText << types.rdbuf();
  ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(typesText.str(), true, nullptr);

  Host host(findings);
  host.configureKernel(1, false);
  auto config = std::make_unique<BridgeConfig>();  // freed right after cleanup
  config->kernelId = host.config.kernelId;
  config->remotingRemote = host.config.remotingRemote;
  host.descriptor.config = config.get();
  findings.equal(0, host.loadAndInitialize(), "result");
  if (host.descriptor.cleanup == nullptr) findings.exitChild();

  // The peer: a calculator host, which gets SIGTERM should this child die first.
  auto scratch = std::make_unique<zoatest::ScratchDir>();
  const std::string refFile = scratch->file("calc.ref");
  auto peer = std::make_unique<zoahost::ChildProcess>(
      ZOA_ZOAHOST, std::vector<std::string>{"--kernel-id", "0x00000100", "serve", "--export", "calc",
                                            "--ref-file", refFile});
  findings.atExit([&peer, &scratch] {
    peer.reset();
    scratch.reset();
  });
  findings.check(peer->started() && peer->waitForLine("ready"), "the calculator's host:\n" + peer->output());
  std::string text;
  std::getline(std::ifstream(refFile), text);
  ZOABinaryObject* released = calculatorProxy(host, text);
  ZOABinaryObject* called = calculatorProxy(host, text);
  findings.check(released != nullptr && called != nullptr, "no proxy: " + host.descriptor.error().text);
  if (released == nullptr || called == nullptr) findings.exitChild();
  findings.equal(2, config->objectCount.load(), "objectCount before cleanup");
  const std::weak_ptr<ThriftRpcBridgeData> record =
      static_cast<ThriftRpcBridgeData*>(host.descriptor.bridgeData)->weak_from_this();

  host.descriptor.cleanup(&host.descriptor);
  config.reset();
  findings.equal(2L, record.use_count(), "shares of the record after cleanup (one per proxy)");

  released->releaseReference(released);
  findings.equal(1L, record.use_count(), "shares after the first release");

  int32_t a = 2, b = 40, sum = 0;
  void* args[] = {&a, &b};
  ZOAExceptionRecord exception{};
  called->invoke(called, 0, args, &sum, &exception);  // Demo.ICalculator.add
  findings.check(!ZOA::Values::isRaised(exception),
                 "the call after cleanup raised: " + ZOA::Values::getString(exception.text));
  ZOA::Values::clearException(exception);
  findings.equal(42, sum, "add(2, 40) after cleanup");

  called->releaseReference(called);
  findings.check(record.expired(), "the last release did not free the record");
  // Each proxy gave its remote reference back: the peer's stub has ended.
  findings.equal(0, peer->stop(), "the peer's exit status");
  findings.check(peer->output().find("stopped: objectCount=0 liveBlocks=0 (before exports: objectCount=0 "
                                     "liveBlocks=0)") != std::string::npos,
                 "the peer's counts are not balanced:\n" + peer->output());
  // The count goes on in the record after cleanup, as the proxies' lines show it.
  const std::vector<std::string> lines = host.traceLines();
  for (const char* goc : {", GOC=2", ", GOC=1"}) {
    findings.equal(1u, linesWith(lines, {"ZOABinProxy::~ZOABinProxy(", ") destructor for Demo.ICalculator", goc}),
                   std::string("destructor lines with ") + goc);
  }
  findings.exitChild();
}

class BridgeLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (!childCanIsolate()) {
      GTEST_SKIP() << "needs a private network namespace (root, as under tools/netns_exec.sh)";
    }
  }
};

TEST_F(BridgeLoading, InitialisesWithoutTraceLinesWhenNoClassIsOn) {
  EXPECT_EXIT(successScenario(nullptr, false, false), ::testing::ExitedWithCode(0), "");
}

TEST_F(BridgeLoading, InitialisesWithTheEntryTracesUnderClassRb) {
  EXPECT_EXIT(successScenario("rb", true, true), ::testing::ExitedWithCode(0), "");
}

TEST_F(BridgeLoading, FailsCleanlyWhenTheSecureServerCannotStart) {
  EXPECT_EXIT(failureScenario(false), ::testing::ExitedWithCode(0), "");
}

TEST_F(BridgeLoading, FailsCleanlyWhenEveryAutomaticPortIsTaken) {
  EXPECT_EXIT(failureScenario(true), ::testing::ExitedWithCode(0), "");
}

TEST_F(BridgeLoading, MissingMessageDispatcherRaisesToTheHost) {
  EXPECT_EXIT(missingDispatcherScenario(), ::testing::ExitedWithCode(0), "");
}

TEST_F(BridgeLoading, ProxiesOutliveCleanupAndTheLastReleaseFreesTheRecord) {
  EXPECT_EXIT(proxiesAfterCleanupScenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
