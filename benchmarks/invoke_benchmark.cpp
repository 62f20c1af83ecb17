// Round trips of one peer connection over loopback: invoke on an exported component
// through this process's unsecure bridge server (client marshalling, generated client,
// handler, registry lookup, stub conversions, the local call, reply, client decoding),
// against the same Thrift stack without the bridge: the generated BridgeServer service
// on a stock TThreadedServer whose handler only decodes the blob and answers; and both
// handlers called without the transport, the bridge's own layers on their own. The
// bridge-to-bridge call and the side-by-side figures are compare_benchmark's.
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include "zoahost/BridgeIdentity.h"
#include "support/PrivateNetwork.h"
#include "BridgeServer.h"
#include "RawHandler.h"
#include "RawServer.h"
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
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using ZOA::Component::CallFrame;
using ZOA::Values::OwnedValue;
using zoabench::fromLe32;
using zoabench::le32;
using zoabench::RawHandler;
using zoabench::RawServer;

constexpr const char* kLoopback = "127.0.0.1";
constexpr int32_t kElements = 100000;
constexpr size_t kElementBytes = kElements * sizeof(double);

// Method indexes follow the declaration order below; the raw handler's are the same.
constexpr int32_t kNext = 0;
constexpr int32_t kSum = 1;
constexpr int32_t kEcho = 2;
static_assert(kNext == zoabench::kRawNext && kSum == zoabench::kRawSum && kEcho == zoabench::kRawEcho,
              "both servers answer the same method indexes");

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

// ---- the private network ------------------------------------------------------------

// The process enters its network namespace before any thread exists: a namespace
// entered by one thread is not shared by threads that were already running, and a
// user namespace needs a single-threaded caller.

bool isLoopbackAddress(const std::string& address) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1 &&
         (ntohl(parsed.s_addr) >> 24) == 127;
}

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
    // Stubs left in the registry keep the record, but no longer reach m_config.
    m_data->config.detach();
  }
  Setup(const Setup&) = delete;
  Setup& operator=(const Setup&) = delete;

  thr::ThriftRpcBridgeData* bridge() { return m_data.get(); }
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
    m_data->name = "ZOAThriftRpcBridge";
    m_data->statIndex = ZOA::Framework::Bridges::BridgeInfo::getBridgeInfo().getBridgeStatIndex("ThriftRpc");
    m_data->config.attach(&m_config);
    thr::fillConverterTables(*m_data);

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
    const int32_t exported = thr::RpcProxy::getProxy(m_data.get(), calls, object.get(), &holder);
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
  // Shared, as initialisation makes it: every proxy and stub holds a share.
  const std::shared_ptr<thr::ThriftRpcBridgeData> m_data = std::make_shared<thr::ThriftRpcBridgeData>();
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
  RawServer m_raw{std::make_shared<thr::BridgeServerProcessor>(std::make_shared<RawHandler>()),
                 std::make_shared<TServerSocket>(kLoopback, 0)};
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

// The pairs whose ratio is printed after the runs: bridge, then its raw reference.
const std::pair<const char*, const char*> kPairs[] = {
    {"BM_Bridge_Int32", "BM_Raw_Int32"},
    {"BM_Bridge_Real64SeqSum", "BM_Raw_Blob800kSum"},
    {"BM_Bridge_Real64SeqEcho", "BM_Raw_Blob800kEcho"},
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
      m_nanos[name] = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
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
  std::set<std::string> m_fromMedian;     // benchmarks whose entry is their median
};

}  // namespace

int main(int argc, char** argv) {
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

  // The 'W' server needs a kwe identity; this one lives until the servers have stopped.
  std::string error;
  zoahost::BridgeIdentity identity;
  if (!identity.setUp(zoahost::BridgeIdentity::Policy::kThrowaway, "", &error)) {
    std::fprintf(stderr, "invoke_benchmark: %s\n", error.c_str());
    return 1;
  }

  int status = 0;
  {
    std::unique_ptr<Setup> setup;
    try {
      setup = Setup::create(&error);
    } catch (const std::exception& e) {
      error = std::string("setting up failed: ") + e.what();
    }
    if (!setup) {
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
      RatioReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      reporter.printRatios();
      benchmark::Shutdown();
    }
    setup.reset();
  }
  return status;
}
