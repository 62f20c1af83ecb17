// Round trips of one peer connection over loopback: invoke on an exported component
// through this process's unsecure bridge server (client marshalling, generated client,
// handler, registry lookup, stub conversions, the local call, reply, client decoding),
// against the same Thrift stack without the bridge: the generated BridgeServer service
// on a stock TThreadedServer whose handler only decodes the blob and answers.
//
// Then the whole bridge-to-bridge call: a proxy of this process's loaded bridge (dlopen,
// the entry point, the descriptor's getZOABinProxy) calling the calculator and an echo
// servant of a zoahost child, against generated clients calling the same raw handler in
// a child of this program (--raw-peer) over the same transport.
//
// The program first moves itself into a private network namespace with only loopback
// up, so that the bridge servers (which listen on every local address) are never
// reachable from outside while it runs. Where no namespace can be had it runs only if
// the address the registry publishes is a loopback address, and refuses otherwise.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include "demo/BridgeLibrary.h"
#include "demo/ChildProcess.h"
#include "demo/ThrowawayIdentity.h"
#include "support/PrivateNetwork.h"
#include "BridgeServer.h"
#include "Calculator.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Marshal/BlobReader.h"
#include "Marshal/BlobWriter.h"
#include "Marshal/ConverterTables.h"
#include "Server/BridgeServerHandler.h"
#include "Server/RpcProxy.h"
#include "Server/ThriftServerUtil.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/Framework/Bridges/BridgeInfo.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TBinaryProtocolFactory;
using apache::thrift::server::TServerEventHandler;
using apache::thrift::server::TThreadedServer;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TBufferedTransportFactory;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using ZOA::Component::CallFrame;
using ZOA::Values::OwnedValue;

constexpr const char* kLoopback = "127.0.0.1";
constexpr int32_t kElements = 100000;
constexpr size_t kElementBytes = kElements * sizeof(double);

// Method indexes follow the declaration order below; kAdd is the raw handler's own
// (two Int32 in, their sum back), the raw peer's stand-in for the calculator's add.
enum BenchMethod : int32_t { kNext = 0, kSum = 1, kEcho = 2, kAdd = 3 };

// The bridge-to-bridge calls: the calculator's add (Demo.ICalculator, method 0) and the
// echo servant's echo over a Sequence of this many Real64.
constexpr int32_t kCalculatorAdd = 0;
constexpr int32_t kEchoMethod = 0;
constexpr int32_t kPeerElements = 1000000;
constexpr size_t kPeerElementBytes = kPeerElements * sizeof(double);
constexpr int kPeerThreads = 16;
// The caller's own kernel: not the zoahost's (1).
constexpr uint32_t kCallerKernelId = 2;

const char* benchTypesXml() {
  return R"(<types>
  <sequence name="Bench.Real64Seq" of="ZOA.Real64"/>
  <interface name="Bench.ICalls">
    <method name="next" returns="ZOA.Int32">
      <param name="value" type="ZOA.Int32"/>
    </method>
    <method name="sum" returns="ZOA.Real64">
      <param name="values" type="Bench.Real64Seq"/>
    </method>
    <method name="echo" returns="Bench.Real64Seq">
      <param name="values" type="Bench.Real64Seq"/>
    </method>
  </interface>
</types>)";
}

// The echo servant's interface, loaded in both processes (the zoahost reads it from a
// file): its one method hands the sequence back.
const char* echoTypesXml() {
  return R"(<types>
  <sequence name="Bench.Real64Values" of="Real64"/>
  <interface name="Bench.IEcho">
    <method name="echo" returns="Bench.Real64Values">
      <param name="values" type="Bench.Real64Values"/>
    </method>
  </interface>
</types>)";
}

// ---- the private network ------------------------------------------------------------

// The process enters its network namespace before any thread exists: a namespace
// entered by one thread is not shared by threads that were already running, and a
// user namespace needs a single-threaded caller.

bool isLoopbackAddress(const std::string& address) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 &&
         (ntohl(parsed.s_addr) >> 24) == 127;
}

std::string le32(uint32_t value) {
  std::string bytes(4, '\0');
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

// The first four bytes, little-endian; the caller checked that there are four.
uint32_t fromLe32(const std::string& bytes) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return value;
}

// ---- the raw reference server ---------------------------------------------------------

// Answers invoke as the bridge's methods would, straight from the blob: "next" reads a
// little-endian Int32 and answers it plus one; "add" reads two and answers their sum;
// "sum" reads the blob as Real64 values into a fresh vector and answers their sum;
// "echo" reads them likewise and writes them back. The other service methods are not
// used.
class RawHandler : public thr::BridgeServerIf {
 public:
  void invoke(thr::OutArg& out, const thr::ZOA_POR&, const int32_t methodIndex,
              const std::string& inVals) override {
    out.error = 0;
    switch (methodIndex) {
      case kNext:
        if (inVals.size() != 4) throw thr::ThrException();
        out.outVals = le32(fromLe32(inVals) + 1);
        return;
      case kAdd:
        if (inVals.size() != 8) throw thr::ThrException();
        out.outVals = le32(fromLe32(inVals) + fromLe32(inVals.substr(4)));
        return;
      case kSum:
      case kEcho: {
        std::vector<double> values(inVals.size() / sizeof(double));
        std::memcpy(values.data(), inVals.data(), values.size() * sizeof(double));
        if (methodIndex == kEcho) {
          out.outVals.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
          return;
        }
        double sum = 0;
        for (double v : values) sum += v;
        out.outVals.assign(reinterpret_cast<const char*>(&sum), sizeof sum);
        return;
      }
    }
    throw thr::ThrException();
  }
  void addReference(const thr::ZOA_POR&) override {}
  void holdReference(const thr::ZOA_POR&) override {}
  void releaseReference(const thr::ZOA_POR&) override {}
  int32_t checkTypeCode(const thr::ZOA_POR&, const std::string&) override { return 0; }
  int32_t pushTypeCode(const thr::ZOA_POR&, const std::string&, const std::string&) override { return 0; }
  void getInterface(std::string&, const thr::ZOA_POR&, const std::string&) override {}
  int32_t hackToBypassSelfSignedCertificatesOnFirstCall() override { return 0; }
};

// A stock threaded server on a free loopback port; start returns once it listens or
// failed, and the destructor stops it and joins its thread.
class RawServer : public TServerEventHandler {
 public:
  bool start() {
    m_socket = std::make_shared<TServerSocket>(kLoopback, 0);
    m_server = std::make_shared<TThreadedServer>(
        std::make_shared<thr::BridgeServerProcessor>(std::make_shared<RawHandler>()), m_socket,
        std::make_shared<TBufferedTransportFactory>(), std::make_shared<TBinaryProtocolFactory>());
    m_server->setServerEventHandler(std::shared_ptr<TServerEventHandler>(this, [](TServerEventHandler*) {}));
    m_thread = std::thread([this] {
      try {
        m_server->serve();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "raw server: %s\n", e.what());
      }
      decide(false);  // serve returned: a failed listen, or the stop
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_decided; });
    return m_listening;
  }
  ~RawServer() override {
    if (m_server) m_server->stop();
    if (m_thread.joinable()) m_thread.join();
  }
  void preServe() override { decide(true); }
  int port() const { return m_socket->getPort(); }

 private:
  void decide(bool listening) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_decided) return;
    m_decided = true;
    m_listening = listening;
    m_changed.notify_all();
  }

  std::shared_ptr<TServerSocket> m_socket;
  std::shared_ptr<TThreadedServer> m_server;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_decided = false;    // guarded by m_mutex
  bool m_listening = false;  // guarded by m_mutex
};

// ---- one peer connection ------------------------------------------------------------

class Connection {
 public:
  explicit Connection(int port) {
    m_transport = std::make_shared<TBufferedTransport>(std::make_shared<TSocket>(kLoopback, port));
    client = std::make_unique<thr::BridgeServerClient>(std::make_shared<TBinaryProtocol>(m_transport));
    m_transport->open();
  }
  ~Connection() { m_transport->close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  std::unique_ptr<thr::BridgeServerClient> client;

 private:
  std::shared_ptr<TTransport> m_transport;
};

// ---- the bridge side ----------------------------------------------------------------

// Everything the runs share: the bridge record, the servers, the exported component and
// its POR, the raw server and the argument values.
class Setup {
 public:
  // Null with *error set when something could not be started.
  static std::unique_ptr<Setup> create(std::string* error) {
    std::unique_ptr<Setup> setup(new Setup());
    if (!setup->start(error)) return nullptr;
    return setup;
  }
  ~Setup() {
    if (m_exported) {
      try {
        Connection(m_bridgePort).client->releaseReference(m_por);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "releasing the exported component failed: %s\n", e.what());
      }
    }
    if (m_serversStarted) thr::ThriftServerUtil::getInstance().stopServers();
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  thr::ThriftRpcBridgeData* bridge() { return &m_data; }
  const thr::ZOA_POR& por() const { return m_por; }
  int bridgePort() const { return m_bridgePort; }
  int rawPort() const { return m_raw.port(); }
  ZOA::ZOATypeCode_20_0* int32Type() const { return m_int32.get(); }
  ZOA::ZOATypeCode_20_0* real64Type() const { return m_real64.get(); }
  ZOA::ZOATypeCode_20_0* sequenceType() const { return m_sequence.get(); }
  const OwnedValue& sequence() const { return m_values; }
  const std::vector<double>& plain() const { return m_plain; }
  double expectedSum() const { return m_expectedSum; }

 private:
  Setup() = default;

  bool start(std::string* error) {
    m_data.name = "ZOAThriftRpcBridge";
    m_data.statIndex = ZOA::Framework::Bridges::BridgeInfo::getBridgeInfo().getBridgeStatIndex("ThriftRpc");
    m_data.config = &m_config;
    thr::fillConverterTables(m_data);

    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(benchTypesXml(), true, nullptr);
    m_int32 = ZOA::getCachedTypeCode_20_0("ZOA.Int32", false);
    m_real64 = ZOA::getCachedTypeCode_20_0("ZOA.Real64", false);
    m_sequence = ZOA::getCachedTypeCode_20_0("Bench.Real64Seq", false);
    ZOA::TypeCodeRef calls = ZOA::getCachedTypeCode_20_0("Bench.ICalls", false);
    if (!m_int32 || !m_real64 || !m_sequence || !calls) {
      *error = "the benchmark's types did not load";
      return false;
    }

    m_values = OwnedValue(m_sequence);
    auto* elements = static_cast<double*>(
        ZOA::Values::allocSequence(m_values.as<ZOASequence>(), m_real64.get(), kElements));
    m_plain.resize(kElements);
    for (int32_t k = 0; k < kElements; ++k) {
      elements[k] = m_plain[static_cast<size_t>(k)] = k * 0.5;
      m_expectedSum += k * 0.5;
    }

    const int32_t started = thr::ThriftServerUtil::getInstance().startServer(10, nullptr);
    m_serversStarted = true;
    if (started != 0) {
      *error = "the bridge servers did not start (result " + std::to_string(started) + ")";
      return false;
    }
    m_bridgePort = thr::ThriftServerUtil::getInstance().serverPort(thr::ThriftServerUtil::kSecurityUnsecure);

    ZOA::TypeCodeRef real64 = m_real64;
    ZOA::Component::LocalObjectRef object =
        ZOA::Component::LocalObjectBuilder("BenchCalls:1.0")
            .implement(calls)
            .on("next", [](CallFrame& f) { f.ret<int32_t>() = f.in<int32_t>(0) + 1; })
            .on("sum",
                [](CallFrame& f) {
                  const ZOASequence& in = f.in<ZOASequence>(0);
                  const auto* v = static_cast<const double*>(in.data);
                  double sum = 0;
                  for (int32_t k = 0; k < in.count; ++k) sum += v[k];
                  f.ret<double>() = sum;
                })
            .on("echo",
                [real64](CallFrame& f) {
                  const ZOASequence& in = f.in<ZOASequence>(0);
                  void* out = ZOA::Values::allocSequence(f.ret<ZOASequence>(), real64.get(), in.count);
                  if (in.count > 0) std::memcpy(out, in.data, size_t{static_cast<uint32_t>(in.count)} * sizeof(double));
                })
            .build();

    // The stub holds its own reference to the object; the builder's handle goes here.
    ZOAReferenceHolder* holder = nullptr;
    const int32_t exported = thr::RpcProxy::getProxy(&m_data, calls, object.get(), &holder);
    if (exported != 0 || holder == nullptr) {
      *error = "exporting the component failed (result " + std::to_string(exported) + ")";
      if (holder) ZOA::Framework::Bridges::freeReferenceHolder(holder);
      return false;
    }
    const std::string text(holder->text, static_cast<size_t>(holder->length));
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    const size_t at = text.find("__Thrift__");
    if (at == std::string::npos) {
      *error = "the reference text has no POR: " + text;
      return false;
    }
    m_por = thr::ThriftServerUtil::porFromString(text.substr(at + 10));
    Connection(m_bridgePort).client->addReference(m_por);
    m_exported = true;

    if (!m_raw.start()) {
      *error = "the raw Thrift server did not start";
      return false;
    }
    return true;
  }

  ZOA::Framework::Bridges::BridgeConfig m_config;
  thr::ThriftRpcBridgeData m_data;
  ZOA::TypeCodeRef m_int32;
  ZOA::TypeCodeRef m_real64;
  ZOA::TypeCodeRef m_sequence;
  OwnedValue m_values;
  std::vector<double> m_plain;
  double m_expectedSum = 0;
  bool m_serversStarted = false;
  int m_bridgePort = -1;
  bool m_exported = false;
  thr::ZOA_POR m_por;
  RawServer m_raw;
};

// ---- the bridge-to-bridge side ------------------------------------------------------

// The raw reference peer: this program started again with --raw-peer. It serves the
// raw handler on a free loopback port, prints "port N" and "ready", and stops at
// SIGTERM or SIGINT. It runs in its parent's network namespace.
int runRawPeer() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before the server's threads exist, so that they inherit the mask.
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  RawServer server;
  if (!server.start()) {
    std::fprintf(stderr, "raw peer: the server did not start\n");
    return 1;
  }
  std::printf("port %d\nready\n", server.port());
  std::fflush(stdout);
  int signal = 0;
  ::sigwait(&stopSignals, &signal);
  return 0;
}

// The other processes of the bridge-to-bridge calls and this process's side of them:
// a zoahost serving the calculator and an echo servant, the raw peer, this process's
// loaded bridge with a proxy of each served object, and the echo's argument values.
// Both children are stopped when the object goes, and are asked to stop when this
// program dies (ChildProcess).
class PeerSetup {
 public:
  // `scratchDir` holds the echo servant's type file; it must outlive the setup. Null
  // with *error set when something could not be started.
  static std::unique_ptr<PeerSetup> create(const std::string& scratchDir, std::string* error) {
    std::unique_ptr<PeerSetup> setup(new PeerSetup());
    if (!setup->start(scratchDir, error)) return nullptr;
    return setup;
  }
  ~PeerSetup() {
    // The proxies give their remote references back while the zoahost still serves.
    m_calc.reset();
    m_echo.reset();
    m_bridge.cleanup();
    if (m_host) {
      m_host->stop();
      // A balanced run leaves the zoahost's counts where they were before the exports.
      const size_t at = m_host->output().find("stopped: ");
      if (at != std::string::npos) {
        std::fprintf(stderr, "zoahost: %s", m_host->output().substr(at, m_host->output().find('\n', at) + 1 - at).c_str());
      }
    }
  }
  PeerSetup(const PeerSetup&) = delete;
  PeerSetup& operator=(const PeerSetup&) = delete;

  const ZOA::Component::ObjectRef& calc() const { return m_calc; }
  const ZOA::Component::ObjectRef& echo() const { return m_echo; }
  int rawPort() const { return m_rawPort; }
  ZOA::ZOATypeCode_20_0* sequenceType() const { return m_sequence.get(); }
  const OwnedValue& sequence() const { return m_values; }
  const std::string& plainBlob() const { return m_plainBlob; }

 private:
  PeerSetup() = default;

  bool start(const std::string& scratchDir, std::string* error) {
    const std::string typeFile = scratchDir + "/bench-echo.xml";
    const std::string refFile = scratchDir + "/bench-peers.ref";
    if (!(std::ofstream(typeFile) << echoTypesXml())) {
      *error = "cannot write " + typeFile;
      return false;
    }
    // The children first: they must not inherit this process's listening sockets.
    m_host = std::make_unique<zoahost::ChildProcess>(
        ZOA_ZOAHOST, std::vector<std::string>{"serve", "--types", typeFile, "--export", "calc", "--export",
                                              "echo:Bench.IEcho", "--ref-file", refFile});
    if (!m_host->started() || !m_host->waitForLine("ready")) {
      *error = "the zoahost did not start:\n" + m_host->output();
      return false;
    }
    std::vector<std::string> refs;
    std::ifstream in(refFile);
    for (std::string line; std::getline(in, line);) refs.push_back(line);
    if (refs.size() != 2) {
      *error = "the zoahost wrote " + std::to_string(refs.size()) + " references, expected 2";
      return false;
    }
    m_raw = std::make_unique<zoahost::ChildProcess>("/proc/self/exe", std::vector<std::string>{"--raw-peer"});
    if (!m_raw->started() || !m_raw->waitForLine("ready") ||
        std::sscanf(m_raw->output().c_str(), "port %d", &m_rawPort) != 1) {
      *error = "the raw peer did not start:\n" + m_raw->output();
      return false;
    }

    try {
      zoademo::loadCalculatorTypes();
      ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(echoTypesXml(), true, nullptr);
    } catch (const ZOA::ZOAException_20& e) {
      *error = "the peers' types did not load: " + e.getText();
      return false;
    }
    m_sequence = ZOA::getCachedTypeCode_20_0("Bench.Real64Values", false);
    ZOA::TypeCodeRef real64 = ZOA::getCachedTypeCode_20_0("ZOA.Real64", false);
    if (!m_sequence || !real64) {
      *error = "the peers' types did not load";
      return false;
    }
    m_values = OwnedValue(m_sequence);
    auto* elements = static_cast<double*>(
        ZOA::Values::allocSequence(m_values.as<ZOASequence>(), real64.get(), kPeerElements));
    std::vector<double> plain(kPeerElements);
    for (int32_t k = 0; k < kPeerElements; ++k) elements[k] = plain[static_cast<size_t>(k)] = k * 0.25;
    m_plainBlob.assign(reinterpret_cast<const char*>(plain.data()), kPeerElementBytes);

    if (!m_bridge.start(ZOA_BRIDGE_LIBRARY, kCallerKernelId, error)) return false;
    m_calc = m_bridge.proxy(zoademo::kCalculatorInterface, refs[0], error);
    if (!m_calc) return false;
    m_echo = m_bridge.proxy("Bench.IEcho", refs[1], error);
    return static_cast<bool>(m_echo);
  }

  // Declared first, so that the children are stopped last (after the proxies).
  std::unique_ptr<zoahost::ChildProcess> m_host;
  std::unique_ptr<zoahost::ChildProcess> m_raw;
  int m_rawPort = -1;
  zoahost::BridgeLibrary m_bridge;
  ZOA::Component::ObjectRef m_calc;
  ZOA::Component::ObjectRef m_echo;
  ZOA::TypeCodeRef m_sequence;
  OwnedValue m_values;
  std::string m_plainBlob;
};

std::string blobOf(thr::ThriftRpcBridgeData* bridge, ZOA::ZOATypeCode_20_0* type, const void* value) {
  thr::BlobWriter writer(bridge);
  writer.write(type, value);
  return writer.bytes();
}

std::string rawBlob(const std::vector<double>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

// False, with the run marked failed, unless the reply is a normal one of `size` bytes
// (any size for -1).
bool goodReply(benchmark::State& state, const thr::OutArg& out, int64_t size = -1) {
  if (out.error != 0) {
    state.SkipWithError("the call answered with an exception value");
    return false;
  }
  if (size >= 0 && out.outVals.size() != static_cast<size_t>(size)) {
    state.SkipWithError(("a reply of " + std::to_string(out.outVals.size()) + " bytes, expected " +
                         std::to_string(size)).c_str());
    return false;
  }
  return true;
}

// "next" over and over, each answer the next argument. `call(out, inVals)` sends it.
template <class Call>
void bridgeNextWith(benchmark::State& state, Setup& setup, Call call) {
  int32_t value = 41;
  for (auto _ : state) {
    thr::OutArg out;
    call(out, blobOf(setup.bridge(), setup.int32Type(), &value));
    if (!goodReply(state, out)) break;
    int32_t answer = 0;
    thr::BlobReader(setup.bridge(), out.outVals).read(setup.int32Type(), &answer);
    if (answer != value + 1) {
      state.SkipWithError("wrong answer");
      break;
    }
    value = answer;
  }
}

template <class Call>
void rawNextWith(benchmark::State& state, Call call) {
  uint32_t value = 41;
  for (auto _ : state) {
    thr::OutArg out;
    call(out, le32(value));
    if (!goodReply(state, out, 4)) break;
    const uint32_t answer = fromLe32(out.outVals);
    if (answer != value + 1) {
      state.SkipWithError("wrong answer");
      break;
    }
    value = answer;
  }
}

void bridgeNext(benchmark::State& state, Setup& setup) {
  Connection peer(setup.bridgePort());
  bridgeNextWith(state, setup, [&](thr::OutArg& out, const std::string& in) {
    peer.client->invoke(out, setup.por(), kNext, in);
  });
}

void rawNext(benchmark::State& state, Setup& setup) {
  Connection peer(setup.rawPort());
  rawNextWith(state, [&](thr::OutArg& out, const std::string& in) {
    peer.client->invoke(out, setup.por(), kNext, in);
  });
}

// The same calls without a connection: the handlers called in this thread, so that
// the bridge's own layers (handler, lookup, stub, conversions) show apart from the
// transport's cost.
void bridgeLayersNext(benchmark::State& state, Setup& setup) {
  thr::BridgeServerHandler handler;
  handler.setPort(setup.bridgePort());
  bridgeNextWith(state, setup, [&](thr::OutArg& out, const std::string& in) {
    handler.invoke(out, setup.por(), kNext, in);
  });
}

void rawLayersNext(benchmark::State& state, Setup& setup) {
  RawHandler handler;
  rawNextWith(state, [&](thr::OutArg& out, const std::string& in) {
    handler.invoke(out, setup.por(), kNext, in);
  });
}

template <class Call>
void bridgeSumWith(benchmark::State& state, Setup& setup, Call call) {
  for (auto _ : state) {
    thr::OutArg out;
    call(out, blobOf(setup.bridge(), setup.sequenceType(), setup.sequence().get()));
    if (!goodReply(state, out)) break;
    double sum = 0;
    thr::BlobReader(setup.bridge(), out.outVals).read(setup.real64Type(), &sum);
    if (sum != setup.expectedSum()) {
      state.SkipWithError("wrong sum");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kElementBytes));
}

void bridgeSum(benchmark::State& state, Setup& setup) {
  Connection peer(setup.bridgePort());
  bridgeSumWith(state, setup, [&](thr::OutArg& out, const std::string& in) {
    peer.client->invoke(out, setup.por(), kSum, in);
  });
}

void bridgeLayersSum(benchmark::State& state, Setup& setup) {
  thr::BridgeServerHandler handler;
  handler.setPort(setup.bridgePort());
  bridgeSumWith(state, setup, [&](thr::OutArg& out, const std::string& in) {
    handler.invoke(out, setup.por(), kSum, in);
  });
}

void rawSum(benchmark::State& state, Setup& setup) {
  Connection peer(setup.rawPort());
  for (auto _ : state) {
    thr::OutArg out;
    peer.client->invoke(out, setup.por(), kSum, rawBlob(setup.plain()));
    double sum = 0;
    if (!goodReply(state, out, sizeof sum)) break;
    std::memcpy(&sum, out.outVals.data(), sizeof sum);
    if (sum != setup.expectedSum()) {
      state.SkipWithError("wrong sum");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kElementBytes));
}

// The echoed values are read back into a fresh value (bridge) or vector (raw), as a
// caller would use them.
template <class Call>
void bridgeEchoWith(benchmark::State& state, Setup& setup, Call call) {
  for (auto _ : state) {
    thr::OutArg out;
    call(out, blobOf(setup.bridge(), setup.sequenceType(), setup.sequence().get()));
    if (!goodReply(state, out)) break;
    OwnedValue back(setup.sequenceType());
    thr::BlobReader(setup.bridge(), out.outVals).read(setup.sequenceType(), back.get());
    if (back.as<ZOASequence>().count != kElements) {
      state.SkipWithError("wrong echo");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kElementBytes));
}

void bridgeEcho(benchmark::State& state, Setup& setup) {
  Connection peer(setup.bridgePort());
  bridgeEchoWith(state, setup, [&](thr::OutArg& out, const std::string& in) {
    peer.client->invoke(out, setup.por(), kEcho, in);
  });
}

void bridgeLayersEcho(benchmark::State& state, Setup& setup) {
  thr::BridgeServerHandler handler;
  handler.setPort(setup.bridgePort());
  bridgeEchoWith(state, setup, [&](thr::OutArg& out, const std::string& in) {
    handler.invoke(out, setup.por(), kEcho, in);
  });
}

void rawEcho(benchmark::State& state, Setup& setup) {
  Connection peer(setup.rawPort());
  for (auto _ : state) {
    thr::OutArg out;
    peer.client->invoke(out, setup.por(), kEcho, rawBlob(setup.plain()));
    if (!goodReply(state, out, static_cast<int64_t>(kElementBytes))) break;
    std::vector<double> back(kElements);
    std::memcpy(back.data(), out.outVals.data(), kElementBytes);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kElementBytes));
}

// ---- the bridge-to-bridge calls -------------------------------------------------------

// Each call's round trip, for the median and the 99th percentile of one run. Only
// single-threaded runs keep samples: the counters of threaded runs are summed.
class LatencySamples {
 public:
  explicit LatencySamples(const benchmark::State& state) : m_on(state.threads() == 1) {
    if (m_on) m_micros.reserve(1u << 16);
  }
  std::chrono::steady_clock::time_point begin() const {
    return m_on ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
  }
  void end(std::chrono::steady_clock::time_point begun) {
    if (!m_on) return;
    m_micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begun).count());
  }
  void report(benchmark::State& state) {
    if (!m_on || m_micros.empty()) return;
    std::sort(m_micros.begin(), m_micros.end());
    const size_t n = m_micros.size();
    state.counters["p50_us"] = m_micros[n / 2];
    state.counters["p99_us"] = m_micros[std::min(n - 1, (n * 99 + 99) / 100 - 1)];
  }

 private:
  const bool m_on;
  std::vector<double> m_micros;
};

// What a raised exception record says, and the record emptied.
std::string takeException(ZOAExceptionRecord& exception) {
  std::string text = std::string(exception.typeCode ? exception.typeCode->getName() : "?") + ": " +
                     ZOA::Values::getString(exception.text);
  ZOA::Values::clearException(exception);
  return text;
}

// add(value, 1) through the proxy over and over, each answer the next value. Every
// thread of a threaded run calls the same proxy.
void proxyAdd(benchmark::State& state, PeerSetup& peers) {
  LatencySamples samples(state);
  int32_t value = 41 + 1000 * state.thread_index();
  int32_t one = 1;
  for (auto _ : state) {
    int32_t sum = 0;
    void* args[] = {&value, &one};
    ZOAExceptionRecord exception{};
    const auto begun = samples.begin();
    peers.calc().invoke(kCalculatorAdd, args, &sum, &exception);
    samples.end(begun);
    if (ZOA::Values::isRaised(exception)) {
      state.SkipWithError(("add raised " + takeException(exception)).c_str());
      break;
    }
    if (sum != value + 1) {
      state.SkipWithError("wrong sum");
      break;
    }
    value = sum;
  }
  samples.report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The same on a connection of the thread's own to the raw peer.
void rawPeerAdd(benchmark::State& state, PeerSetup& peers) {
  Connection peer(peers.rawPort());
  const thr::ZOA_POR por;
  LatencySamples samples(state);
  uint32_t value = 41 + 1000 * static_cast<uint32_t>(state.thread_index());
  for (auto _ : state) {
    thr::OutArg out;
    const auto begun = samples.begin();
    peer.client->invoke(out, por, kAdd, le32(value) + le32(1));
    samples.end(begun);
    if (!goodReply(state, out, 4)) break;
    const uint32_t answer = fromLe32(out.outVals);
    if (answer != value + 1) {
      state.SkipWithError("wrong sum");
      break;
    }
    value = answer;
  }
  samples.report(state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The sequence echoed through the proxy into a fresh return value, as a caller would
// use it; the value is destroyed inside the timed loop, as the raw side's vector is.
void proxyEcho(benchmark::State& state, PeerSetup& peers) {
  for (auto _ : state) {
    OwnedValue back(peers.sequenceType());
    void* args[] = {peers.sequence().get()};
    ZOAExceptionRecord exception{};
    peers.echo().invoke(kEchoMethod, args, back.get(), &exception);
    if (ZOA::Values::isRaised(exception)) {
      state.SkipWithError(("echo raised " + takeException(exception)).c_str());
      break;
    }
    const ZOASequence& echoed = back.as<ZOASequence>();
    if (echoed.count != kPeerElements ||
        static_cast<const double*>(echoed.data)[kPeerElements - 1] != (kPeerElements - 1) * 0.25) {
      state.SkipWithError("wrong echo");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kPeerElementBytes));
}

void rawPeerEcho(benchmark::State& state, PeerSetup& peers) {
  Connection peer(peers.rawPort());
  const thr::ZOA_POR por;
  for (auto _ : state) {
    thr::OutArg out;
    peer.client->invoke(out, por, kEcho, peers.plainBlob());
    if (!goodReply(state, out, static_cast<int64_t>(kPeerElementBytes))) break;
    std::vector<double> back(kPeerElements);
    std::memcpy(back.data(), out.outVals.data(), kPeerElementBytes);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 2 * kPeerElementBytes));
}

// Runs one benchmark body; a failed connection or call ends the run with its reason
// instead of the program.
template <class Peers, class Body>
void guarded(benchmark::State& state, Peers& setup, Body body) {
  try {
    body(state, setup);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

struct Entry {
  const char* name;
  void (*body)(benchmark::State&, Setup&);
  bool overTheWire;
};
const Entry kBenchmarks[] = {
    {"BM_Bridge_Int32", bridgeNext, true},
    {"BM_Raw_Int32", rawNext, true},
    {"BM_Bridge_Real64SeqSum", bridgeSum, true},
    {"BM_Raw_Blob800kSum", rawSum, true},
    {"BM_Bridge_Real64SeqEcho", bridgeEcho, true},
    {"BM_Raw_Blob800kEcho", rawEcho, true},
    {"BM_BridgeLayers_Int32", bridgeLayersNext, false},
    {"BM_RawLayers_Int32", rawLayersNext, false},
    {"BM_BridgeLayers_Real64SeqSum", bridgeLayersSum, false},
    {"BM_BridgeLayers_Real64SeqEcho", bridgeLayersEcho, false},
};

// The bridge-to-bridge calls, each with its number of calling threads.
struct PeerEntry {
  const char* name;
  void (*body)(benchmark::State&, PeerSetup&);
  int threads;
};
const PeerEntry kPeerBenchmarks[] = {
    {"BM_Proxy_Int32Add", proxyAdd, 1},
    {"BM_RawPeer_Int32Add", rawPeerAdd, 1},
    {"BM_Proxy_Int32Add16Threads", proxyAdd, kPeerThreads},
    {"BM_RawPeer_Int32Add16Threads", rawPeerAdd, kPeerThreads},
    {"BM_Proxy_Real64Seq1MEcho", proxyEcho, 1},
    {"BM_RawPeer_Blob8MEcho", rawPeerEcho, 1},
};

// The pairs whose ratio is printed after the runs: bridge, then its raw reference.
const std::pair<const char*, const char*> kPairs[] = {
    {"BM_Bridge_Int32", "BM_Raw_Int32"},
    {"BM_Bridge_Real64SeqSum", "BM_Raw_Blob800kSum"},
    {"BM_Bridge_Real64SeqEcho", "BM_Raw_Blob800kEcho"},
    {"BM_Proxy_Int32Add", "BM_RawPeer_Int32Add"},
    {"BM_Proxy_Real64Seq1MEcho", "BM_RawPeer_Blob8MEcho"},
};
// Pairs compared by calls per second of all their threads together.
const std::pair<const char*, const char*> kThroughputPairs[] = {
    {"BM_Proxy_Int32Add16Threads", "BM_RawPeer_Int32Add16Threads"},
};
// Pairs whose per-call percentiles are printed.
const std::pair<const char*, const char*> kLatencyPairs[] = {
    {"BM_Proxy_Int32Add", "BM_RawPeer_Int32Add"},
};

// The console output, plus each run's real time per iteration for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark, else its one run.
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string& name = run.run_name.function_name;
      if (!median && m_fromMedian.count(name) != 0) continue;
      if (median) m_fromMedian.insert(name);
      // Threaded runs: the iterations of all threads over the threads' mean real time,
      // so this is wall-clock time per call of the whole run.
      m_nanos[name] = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      for (const char* counter : {"p50_us", "p99_us"}) {
        const auto found = run.counters.find(counter);
        if (found != run.counters.end()) m_counters[name][counter] = found->second.value;
      }
    }
  }
  RatioReporter()
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void printRatios() const {
    bool header = false;
    for (const auto& pair : kPairs) {
      const auto bridge = m_nanos.find(pair.first);
      const auto raw = m_nanos.find(pair.second);
      if (bridge == m_nanos.end() || raw == m_nanos.end() || raw->second <= 0) continue;
      if (!header) {
        std::printf("\nbridge / raw (real time per call)\n");
        header = true;
      }
      std::printf("  %-28s %10.1f us   %-28s %10.1f us   ratio %.2f\n", pair.first,
                  bridge->second / 1e3, pair.second, raw->second / 1e3, bridge->second / raw->second);
    }
    for (const auto& pair : kLatencyPairs) {
      const auto bridge = m_counters.find(pair.first);
      const auto raw = m_counters.find(pair.second);
      if (bridge == m_counters.end() || raw == m_counters.end()) continue;
      for (const char* counter : {"p50_us", "p99_us"}) {
        const auto b = bridge->second.find(counter);
        const auto r = raw->second.find(counter);
        if (b == bridge->second.end() || r == raw->second.end() || r->second <= 0) continue;
        std::printf("  %-28s %10.1f us   %-28s %10.1f us   ratio %.2f   (%s of one call)\n", pair.first,
                    b->second, pair.second, r->second, b->second / r->second,
                    std::strcmp(counter, "p50_us") == 0 ? "median" : "99th percentile");
      }
    }
    for (const auto& pair : kThroughputPairs) {
      const auto bridge = m_nanos.find(pair.first);
      const auto raw = m_nanos.find(pair.second);
      if (bridge == m_nanos.end() || raw == m_nanos.end() || bridge->second <= 0 || raw->second <= 0) continue;
      std::printf("  %-28s %10.0f calls/s   %-28s %10.0f calls/s   throughput ratio %.2f\n", pair.first,
                  1e9 / bridge->second, pair.second, 1e9 / raw->second, raw->second / bridge->second);
    }
    // The bridge's own share: the same call with the handler called directly.
    const std::string bridgePrefix = "BM_Bridge_";
    for (const auto& pair : kPairs) {
      const std::string name = pair.first;
      if (name.compare(0, bridgePrefix.size(), bridgePrefix) != 0) continue;
      const auto layers = m_nanos.find("BM_BridgeLayers_" + name.substr(bridgePrefix.size()));
      const auto call = m_nanos.find(name);
      if (layers == m_nanos.end() || call == m_nanos.end() || call->second <= 0) continue;
      std::printf("  %-28s %10.1f us without the transport (%.1f%% of the round trip)\n",
                  name.c_str(), layers->second / 1e3, 100 * layers->second / call->second);
    }
  }

 private:
  std::map<std::string, double> m_nanos;  // ns per call of each benchmark
  std::map<std::string, std::map<std::string, double>> m_counters;  // its percentiles, us
  std::set<std::string> m_fromMedian;     // benchmarks whose entry is their median
};

}  // namespace

int main(int argc, char** argv) {
  // The raw peer child: already in its parent's private network.
  if (argc == 2 && std::strcmp(argv[1], "--raw-peer") == 0) return runRawPeer();

  const std::string netError = zoatest::enterPrivateNetwork(true);
  const std::string published = thr::ThriftServerUtil::getInstance().addr();
  if (!netError.empty() && !isLoopbackAddress(published)) {
    std::fprintf(stderr,
                 "invoke_benchmark: refusing to run: no private network namespace (%s), and the "
                 "bridge servers publish %s, which is not a loopback address; they would listen "
                 "on the machine's real interfaces. Run it as root or with user namespaces "
                 "enabled, or under tools/netns_exec.sh.\n",
                 netError.c_str(), published.empty() ? "no address" : published.c_str());
    return 1;
  }
  if (!netError.empty()) {
    std::fprintf(stderr, "invoke_benchmark: no private network namespace (%s); the published "
                 "address %s is a loopback address, going on\n", netError.c_str(), published.c_str());
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A peer that goes away mid-call must not end the run with a signal.
  ::signal(SIGPIPE, SIG_IGN);

  // The 'W' servers need a kwe identity; this one lives until the servers have stopped,
  // the zoahost's included (it inherits the variables).
  std::string error;
  std::unique_ptr<zoahost::ThrowawayIdentity> identity = zoahost::ThrowawayIdentity::create(&error);
  if (!identity) {
    std::fprintf(stderr, "invoke_benchmark: %s\n", error.c_str());
    return 1;
  }
  ::setenv("CertDir", identity->certificatesDir().c_str(), 1);
  ::setenv("Resource", identity->resourceDir().c_str(), 1);

  int status = 0;
  {
    // The peers first: their processes must not inherit this one's listening sockets.
    std::unique_ptr<PeerSetup> peers;
    std::unique_ptr<Setup> setup;
    try {
      peers = PeerSetup::create(identity->resourceDir(), &error);
      if (peers) setup = Setup::create(&error);
    } catch (const std::exception& e) {
      error = std::string("setting up failed: ") + e.what();
    }
    if (!peers || !setup) {
      std::fprintf(stderr, "invoke_benchmark: %s\n", error.c_str());
      status = 1;
    } else {
      Setup& s = *setup;
      for (const Entry& entry : kBenchmarks) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
            entry.name, [&s, entry](benchmark::State& st) { guarded(st, s, entry.body); });
        // Round trips wait on another thread: real time, and the CPU of the whole process.
        if (entry.overTheWire) b->UseRealTime()->MeasureProcessCPUTime();
      }
      PeerSetup& p = *peers;
      for (const PeerEntry& entry : kPeerBenchmarks) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(
            entry.name, [&p, entry](benchmark::State& st) { guarded(st, p, entry.body); });
        // The CPU column is this process's alone: the serving side is another process.
        b->UseRealTime()->MeasureProcessCPUTime();
        if (entry.threads > 1) b->Threads(entry.threads);
      }
      RatioReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      reporter.printRatios();
      benchmark::Shutdown();
    }
    // The in-process servers stop before the peers, whose proxies are then released.
    setup.reset();
    peers.reset();
  }
  identity.reset();
  return status;
}
