// The bridge side by side with raw Thrift and a raw TCP socket, every server up at once
// and the client taking turns between them in blocks of calls: on a noisy machine
// sections run one after the other drift by more than the differences measured.
//
// The systems compared:
//   bridge incoming   a generated BridgeServer client calling invoke on `zoahost serve`
//                     (this process marshals nothing: it sends the blob the proxy would);
//   bridge to bridge  a proxy of this process's loaded bridge (dlopen, getZOABinProxy)
//                     calling the object's stub in the zoahost;
//   raw Thrift        the same generated client calling a stock TThreadedServer whose
//                     handler does the same work straight from the blob, over the same
//                     transport (TSocket, TBufferedTransport, TBinaryProtocol, default
//                     buffers); for the large echo also Thrift's own list<double>;
//   raw TCP           a socket echo of the same number of bytes, one frame each way.
// The servers live in child processes: two zoahosts (one offering the calculator on the
// secure transport 'S') and this program started again with --raw-peer, which serves
// the raw references. The program first moves itself into a private network namespace
// with only loopback up, which its children share; it refuses to run without one.
//
// Run it by itself (docs/benchmarks.md); it prints one table and exits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSSLServerSocket.h>
#include <thrift/transport/TSSLSocket.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include "BridgeServer.h"
#include "Client/TrustedCertificateAccessManager.h"
#include "RawCalls.h"
#include "RawHandler.h"
#include "RawServer.h"
#include "samples/Calculator.h"
#include "Server/ThriftServerUtil.h"
#include "support/PrivateNetwork.h"
#include "support/ScratchDir.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"
#include "zoahost/BridgeIdentity.h"
#include "zoahost/BridgeLibrary.h"
#include "zoahost/ChildProcess.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using zoabench::fromLe32;
using zoabench::kRawAdd;
using zoabench::kRawEcho;
using zoabench::le32;
using zoabench::RawHandler;
using zoabench::RawServer;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::SSLProtocol;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TSSLServerSocket;
using apache::thrift::transport::TSSLSocketFactory;
using apache::thrift::transport::TTransport;
using ZOA::Values::OwnedValue;
using Clock = std::chrono::steady_clock;

constexpr const char* kLoopback = "127.0.0.1";

// Calls per block of one system; each round runs one block of every system, the
// first system of the round moving on by one each round.
constexpr int kBlockCalls = 500;
constexpr int kLatencyRounds = 40;
constexpr int kThroughputRounds = 20;
constexpr int kTlsRounds = 40;
// A large echo takes tens of milliseconds: blocks of a few calls keep the turns short.
constexpr int kEchoBlockCalls = 4;
constexpr int kEchoRounds = 10;
const int kThreadCounts[] = {1, 4, 16};

constexpr int32_t kElements = 1000000;
constexpr size_t kElementBytes = size_t{kElements} * sizeof(double);

// Method indexes: the calculator's add (Demo.ICalculator), the echo servant's two
// methods in the order of echoTypesXml(); the raw handler has its own (RawHandler.h).
constexpr int32_t kCalculatorAdd = 0;
constexpr int32_t kEchoSequence = 0;
constexpr int32_t kEchoArray = 1;

// The caller's own kernel, and the secure zoahost's: the plain zoahost keeps 1.
constexpr uint32_t kCallerKernelId = 2;
constexpr const char* kSecureKernelId = "3";

// The bridge's one cipher suite and protocol version, which the raw TLS peers use too.
constexpr const char* kCipherList = "AES256-SHA";
constexpr const char* kUserCertificate = "/user_public_cert.pem";
constexpr const char* kUserKey = "/user_private_key.pem";

// The echo servant's interface, loaded by the zoahost from a file and by this process.
const char* echoTypesXml() {
  return R"(<types>
  <sequence name="Bench.Real64Values" of="Real64"/>
  <array name="Bench.Real64Block" of="Real64" length="1000000"/>
  <interface name="Bench.IEcho">
    <method name="echo" returns="Bench.Real64Values">
      <param name="values" type="Bench.Real64Values"/>
    </method>
    <method name="echoBlock" returns="Bench.Real64Block">
      <param name="values" type="Bench.Real64Block"/>
    </method>
  </interface>
</types>)";
}

// The value of element k of every echoed array.
double elementValue(int32_t k) { return k * 0.25; }

// ---- the raw peer -------------------------------------------------------------------

// Thrift's own list<double>, copied back as the echo servant copies its values.
class RawListHandler : public zoabench::RawCallsIf {
 public:
  void echo(std::vector<double>& out, const std::vector<double>& values) override { out = values; }
};

// Whole reads and writes of a blocking socket; false when the peer went or failed.
bool readFully(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeFully(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void setNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The raw TCP reference: every frame (a 4-byte length, then that many bytes) is read
// whole and written back whole, one thread per connection, as a request and its reply.
class TcpEchoServer {
 public:
  bool start() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return false;
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { acceptLoop(); });
    return true;
  }
  ~TcpEchoServer() {
    if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);  // wakes the accept
    if (m_acceptor.joinable()) m_acceptor.join();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (int fd : m_connections) ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : m_threads) t.join();
    for (int fd : m_connections) ::close(fd);
    if (m_listener >= 0) ::close(m_listener);
  }
  int port() const { return m_port; }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      setNoDelay(fd);
      std::lock_guard<std::mutex> lock(m_mutex);
      m_connections.push_back(fd);
      m_threads.emplace_back([fd] { serve(fd); });
    }
  }
  static void serve(int fd) {
    std::vector<char> frame;
    for (;;) {
      char header[4];
      if (!readFully(fd, header, sizeof header)) break;
      uint32_t size = 0;
      std::memcpy(&size, header, sizeof size);
      frame.resize(sizeof header + size);
      std::memcpy(frame.data(), header, sizeof header);
      if (!readFully(fd, frame.data() + sizeof header, size) || !writeFully(fd, frame.data(), frame.size())) break;
    }
  }

  int m_listener = -1;
  int m_port = -1;
  std::thread m_acceptor;
  std::mutex m_mutex;
  // Both guarded by m_mutex while the acceptor runs; the destructor reads them after.
  std::vector<int> m_connections;
  std::vector<std::thread> m_threads;
};

std::shared_ptr<TSSLSocketFactory> tlsFactory(bool server, const std::string& certificatesDir) {
  ERR_clear_error();  // the factory throws on any error already queued on the thread
  auto factory = std::make_shared<TSSLSocketFactory>(SSLProtocol::TLSv1_2);
  if (server) {
    factory->server(true);
    factory->loadCertificate((certificatesDir + kUserCertificate).c_str(), "PEM");
    factory->loadPrivateKey((certificatesDir + kUserKey).c_str(), "PEM");
  } else {
    factory->loadTrustedCertificates((certificatesDir + kUserCertificate).c_str());
    factory->authenticate(true);
    // The throwaway certificate names no address: a verified chain is enough.
    factory->access(std::make_shared<thr::TrustedCertificateAccessManager>());
  }
  factory->ciphers(kCipherList);
  return factory;
}

// This program started again with --raw-peer: serves the raw handler in the clear and
// over TLS (the 'S' certificate of "CertDir"), the list<double> service and the TCP
// echo, each on a free loopback port; prints "ports U S L T" and "ready", and stops at
// SIGTERM or SIGINT. It runs in its parent's network namespace.
int runRawPeer() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before the servers' threads exist, so that they inherit the mask.
  ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const char* certificates = std::getenv("CertDir");
  try {
    auto handler = std::make_shared<RawHandler>();
    RawServer plain(std::make_shared<thr::BridgeServerProcessor>(handler),
                    std::make_shared<TServerSocket>(kLoopback, 0));
    RawServer secure(std::make_shared<thr::BridgeServerProcessor>(handler),
                     std::make_shared<TSSLServerSocket>(kLoopback, 0,
                                                        tlsFactory(true, certificates ? certificates : "")));
    RawServer list(std::make_shared<zoabench::RawCallsProcessor>(std::make_shared<RawListHandler>()),
                   std::make_shared<TServerSocket>(kLoopback, 0));
    TcpEchoServer tcp;
    if (!plain.start() || !secure.start() || !list.start() || !tcp.start()) {
      std::fprintf(stderr, "raw peer: a server did not start\n");
      return 1;
    }
    std::printf("ports %d %d %d %d\nready\n", plain.port(), secure.port(), list.port(), tcp.port());
    std::fflush(stdout);
    int signal = 0;
    ::sigwait(&stopSignals, &signal);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "raw peer: %s\n", e.what());
    return 1;
  }
  return 0;
}

// ---- the callers --------------------------------------------------------------------

// One system's side of one workload on one connection of its own: call() makes one call
// and checks its answer, throwing std::runtime_error on a wrong one.
class Caller {
 public:
  virtual ~Caller() = default;
  virtual void call() = 0;
};
using CallerFactory = std::function<std::unique_ptr<Caller>()>;

// A generated BridgeServer client on a connection of its own, in the clear or over TLS.
class ThriftConnection {
 public:
  ThriftConnection(int port, TSSLSocketFactory* tls) {
    std::shared_ptr<TSocket> socket =
        tls ? std::shared_ptr<TSocket>(tls->createSocket(kLoopback, port)) : std::make_shared<TSocket>(kLoopback, port);
    m_transport = std::make_shared<TBufferedTransport>(socket);
    m_protocol = std::make_shared<TBinaryProtocol>(m_transport);
    m_transport->open();
  }
  ~ThriftConnection() {
    try {
      m_transport->close();
    } catch (const std::exception&) {
      // a connection that failed mid-run has nothing left to close
    }
  }
  ThriftConnection(const ThriftConnection&) = delete;
  ThriftConnection& operator=(const ThriftConnection&) = delete;

  const std::shared_ptr<TBinaryProtocol>& protocol() const { return m_protocol; }

 private:
  std::shared_ptr<TTransport> m_transport;
  std::shared_ptr<TBinaryProtocol> m_protocol;
};

void expect(bool good, const char* what) {
  if (!good) throw std::runtime_error(what);
}

// invoke(method, a, 1) over and over, each answer the next a: the calculator's add on
// the zoahost, or the raw handler's.
class InvokeAdd : public Caller {
 public:
  InvokeAdd(int port, TSSLSocketFactory* tls, thr::ZOA_POR por, int32_t method)
      : m_connection(port, tls), m_client(m_connection.protocol()), m_por(std::move(por)), m_method(method) {}
  void call() override {
    thr::OutArg out;
    m_client.invoke(out, m_por, m_method, le32(m_value) + le32(1));
    expect(out.error == 0 && out.outVals.size() == 4 && fromLe32(out.outVals) == m_value + 1, "wrong sum");
    m_value = fromLe32(out.outVals);
  }

 private:
  ThriftConnection m_connection;
  thr::BridgeServerClient m_client;
  const thr::ZOA_POR m_por;
  const int32_t m_method;
  uint32_t m_value = 41;
};

// invoke with a fixed blob whose reply must be the same bytes; the reply is copied into
// the caller's values, as a caller would use them.
class InvokeEcho : public Caller {
 public:
  InvokeEcho(int port, thr::ZOA_POR por, int32_t method, const std::string& blob)
      : m_connection(port, nullptr), m_client(m_connection.protocol()), m_por(std::move(por)),
        m_method(method), m_blob(blob), m_values(kElements) {}
  void call() override {
    thr::OutArg out;
    m_client.invoke(out, m_por, m_method, m_blob);
    expect(out.error == 0 && out.outVals.size() == m_blob.size() &&
               std::memcmp(out.outVals.data() + m_blob.size() - 8, m_blob.data() + m_blob.size() - 8, 8) == 0,
           "wrong echo");
    std::memcpy(m_values.data(), out.outVals.data() + m_blob.size() - kElementBytes, kElementBytes);
  }

 private:
  ThriftConnection m_connection;
  thr::BridgeServerClient m_client;
  const thr::ZOA_POR m_por;
  const int32_t m_method;
  const std::string& m_blob;
  std::vector<double> m_values;
};

class ListEcho : public Caller {
 public:
  ListEcho(int port, const std::vector<double>& values)
      : m_connection(port, nullptr), m_client(m_connection.protocol()), m_values(values) {}
  void call() override {
    std::vector<double> back;
    m_client.echo(back, m_values);
    expect(back.size() == m_values.size() && back.back() == m_values.back(), "wrong echo");
  }

 private:
  ThriftConnection m_connection;
  zoabench::RawCallsClient m_client;
  const std::vector<double>& m_values;
};

// One frame of `payload` bytes to the TCP echo and the same frame back.
class TcpEcho : public Caller {
 public:
  TcpEcho(int port, size_t payload) : m_frame(4 + payload, '\x5a'), m_back(m_frame.size()) {
    const auto size = static_cast<uint32_t>(payload);
    std::memcpy(&m_frame[0], &size, sizeof size);
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (m_fd >= 0) ::close(m_fd);
      throw std::runtime_error("cannot connect to the TCP echo");
    }
    setNoDelay(m_fd);
  }
  ~TcpEcho() override { ::close(m_fd); }
  TcpEcho(const TcpEcho&) = delete;
  TcpEcho& operator=(const TcpEcho&) = delete;
  void call() override {
    expect(writeFully(m_fd, m_frame.data(), m_frame.size()) && readFully(m_fd, m_back.data(), m_back.size()) &&
               m_back.back() == m_frame.back(),
           "the TCP echo failed");
  }

 private:
  std::string m_frame;
  std::vector<char> m_back;
  int m_fd = -1;
};

// What a raised exception record says, and the record emptied.
std::string takeException(ZOAExceptionRecord& exception) {
  std::string text = std::string(exception.typeCode ? exception.typeCode->getName() : "?") + ": " +
                     ZOA::Values::getString(exception.text);
  ZOA::Values::clearException(exception);
  return text;
}

void invokeChecked(const ZOA::Component::ObjectRef& object, int32_t method, void** args, void* returnSpace) {
  ZOAExceptionRecord exception{};
  object.invoke(method, args, returnSpace, &exception);
  if (ZOA::Values::isRaised(exception)) throw std::runtime_error("the call raised " + takeException(exception));
}

// add(a, 1) through the calculator's proxy, each answer the next a. The callers of a
// threaded run share the proxy; each call borrows a pooled connection of its own.
class ProxyAdd : public Caller {
 public:
  explicit ProxyAdd(const ZOA::Component::ObjectRef& calculator) : m_calculator(calculator) {}
  void call() override {
    int32_t one = 1;
    int32_t sum = 0;
    void* args[] = {&m_value, &one};
    invokeChecked(m_calculator, kCalculatorAdd, args, &sum);
    expect(sum == m_value + 1, "wrong sum");
    m_value = sum;
  }

 private:
  const ZOA::Component::ObjectRef& m_calculator;
  int32_t m_value = 41;
};

// The Sequence echoed through the proxy into a fresh return value, destroyed within
// the call as a caller done with it would.
class ProxyEchoSequence : public Caller {
 public:
  ProxyEchoSequence(const ZOA::Component::ObjectRef& echo, const OwnedValue& values)
      : m_echo(echo), m_values(values) {}
  void call() override {
    OwnedValue back(m_values.type());
    void* args[] = {m_values.get()};
    invokeChecked(m_echo, kEchoSequence, args, back.get());
    const ZOASequence& echoed = back.as<ZOASequence>();
    expect(echoed.count == kElements &&
               static_cast<const double*>(echoed.data)[kElements - 1] == elementValue(kElements - 1),
           "wrong echo");
  }

 private:
  const ZOA::Component::ObjectRef& m_echo;
  const OwnedValue& m_values;
};

// The Array echoed through the proxy into the caller's return space (an Array lies in
// memory its caller provides), overwritten by every call.
class ProxyEchoArray : public Caller {
 public:
  ProxyEchoArray(const ZOA::Component::ObjectRef& echo, const OwnedValue& values)
      : m_echo(echo), m_values(values), m_back(values.type()) {}
  void call() override {
    auto* back = static_cast<double*>(m_back.get());
    back[kElements - 1] = 0;
    void* args[] = {m_values.get()};
    invokeChecked(m_echo, kEchoArray, args, back);
    expect(back[kElements - 1] == elementValue(kElements - 1), "wrong echo");
  }

 private:
  const ZOA::Component::ObjectRef& m_echo;
  const OwnedValue& m_values;
  OwnedValue m_back;
};

// ---- the interleaved runs -----------------------------------------------------------

struct System {
  std::string name;
  CallerFactory make;
};

struct Samples {
  std::vector<double> values;
  double quantile(double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const auto at = static_cast<size_t>(q * static_cast<double>(n) + 0.999999);
    return values[std::min(n - 1, at == 0 ? 0 : at - 1)];
  }
};

// The systems take turns in rounds of one block each; the round's first system moves
// on by one each round, so that none always follows the same neighbour. One warm-up
// block each (connections, TLS handshakes, first-touch of buffers) is not counted.
// Returns each call's round trip in microseconds, per system.
std::vector<Samples> interleavedCalls(const std::vector<System>& systems, int rounds, int blockCalls) {
  std::vector<std::unique_ptr<Caller>> callers;
  for (const System& s : systems) callers.push_back(s.make());
  std::vector<Samples> samples(systems.size());
  for (auto& s : samples) s.values.reserve(static_cast<size_t>(rounds * blockCalls));
  for (int round = -1; round < rounds; ++round) {
    for (size_t turn = 0; turn < systems.size(); ++turn) {
      const size_t i = (turn + static_cast<size_t>(std::max(round, 0))) % systems.size();
      for (int k = 0; k < blockCalls; ++k) {
        const auto begun = Clock::now();
        callers[i]->call();
        const double micros = std::chrono::duration<double, std::micro>(Clock::now() - begun).count();
        if (round >= 0) samples[i].values.push_back(micros);
      }
    }
  }
  return samples;
}

// Threads that each hold a caller of every system (a connection of their own) and run
// one block of one system's calls together on the main thread's word.
class CallingThreads {
 public:
  CallingThreads(const std::vector<System>& systems, int threads) : m_callers(static_cast<size_t>(threads)) {
    for (auto& mine : m_callers) {
      for (const System& s : systems) mine.push_back(s.make());
    }
    for (size_t t = 0; t < m_callers.size(); ++t) m_threads.emplace_back([this, t] { work(t); });
  }
  ~CallingThreads() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads) t.join();
  }
  CallingThreads(const CallingThreads&) = delete;
  CallingThreads& operator=(const CallingThreads&) = delete;

  // Every thread makes `calls` calls of system `system`; the wall-clock seconds from
  // the word to the last thread's end. Throws the first failure of any thread.
  double block(size_t system, int calls) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_system = system;
    m_calls = calls;
    m_finished = 0;
    ++m_generation;
    const auto begun = Clock::now();
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_finished == m_callers.size(); });
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    if (!m_failure.empty()) throw std::runtime_error(m_failure);
    return seconds;
  }

 private:
  void work(size_t thread) {
    uint64_t seen = 0;
    for (;;) {
      size_t system = 0;
      int calls = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopping || m_generation != seen; });
        if (m_stopping) return;
        seen = m_generation;
        system = m_system;
        calls = m_calls;
      }
      std::string failure;
      try {
        for (int k = 0; k < calls; ++k) m_callers[thread][system]->call();
      } catch (const std::exception& e) {
        failure = e.what();
      }
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!failure.empty() && m_failure.empty()) m_failure = failure;
        ++m_finished;
      }
      m_changed.notify_all();
    }
  }

  // Written before the threads start, then each thread touches only its own row.
  std::vector<std::vector<std::unique_ptr<Caller>>> m_callers;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_generation = 0;  // guarded by m_mutex
  size_t m_system = 0;        // guarded by m_mutex
  int m_calls = 0;            // guarded by m_mutex
  size_t m_finished = 0;      // guarded by m_mutex
  bool m_stopping = false;    // guarded by m_mutex
  std::string m_failure;      // guarded by m_mutex
};

// Calls per second of all threads together, the median over the rounds' blocks.
std::vector<double> interleavedThroughput(const std::vector<System>& systems, int threads, int rounds) {
  CallingThreads team(systems, threads);
  std::vector<Samples> rates(systems.size());
  for (int round = -1; round < rounds; ++round) {
    for (size_t turn = 0; turn < systems.size(); ++turn) {
      const size_t i = (turn + static_cast<size_t>(std::max(round, 0))) % systems.size();
      const double seconds = team.block(i, kBlockCalls);
      if (round >= 0) rates[i].values.push_back(threads * kBlockCalls / seconds);
    }
  }
  std::vector<double> medians;
  for (Samples& r : rates) medians.push_back(r.quantile(0.5));
  return medians;
}

// ---- the peers ----------------------------------------------------------------------

thr::ZOA_POR porOf(const std::string& referenceText) {
  const size_t at = referenceText.find("__Thrift__");
  if (at == std::string::npos) throw std::runtime_error("a reference text without POR: " + referenceText);
  return thr::ThriftServerUtil::porFromString(referenceText.substr(at + 10));
}

// The processes serving the comparison and this process's side of them: the plain and
// the secure zoahost, the raw peer, the loaded bridge with its proxies, the arguments.
// The children are stopped when the object goes (after the proxies), and are asked to
// stop should this program die first (ChildProcess).
class Peers {
 public:
  static std::unique_ptr<Peers> create(const std::string& scratchDir, std::string* error) {
    std::unique_ptr<Peers> peers(new Peers());
    try {
      if (!peers->start(scratchDir, error)) return nullptr;
    } catch (const std::exception& e) {
      *error = std::string("setting up failed: ") + e.what();
      return nullptr;
    }
    return peers;
  }
  ~Peers() {
    // The proxies give their remote references back while the zoahosts still serve.
    m_calc = ZOA::Component::ObjectRef();
    m_echo = ZOA::Component::ObjectRef();
    m_secureCalc = ZOA::Component::ObjectRef();
    m_bridge.cleanup();
    for (auto* host : {m_host.get(), m_secureHost.get()}) {
      if (!host) continue;
      host->stop();
      // A balanced run leaves the zoahost's counts where they were before the exports.
      const std::string& output = host->output();
      const size_t at = output.find("stopped: ");
      if (at != std::string::npos) std::fprintf(stderr, "zoahost: %s", output.substr(at, output.find('\n', at) + 1 - at).c_str());
    }
  }
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;

  const ZOA::Component::ObjectRef& calc() const { return m_calc; }
  const ZOA::Component::ObjectRef& echo() const { return m_echo; }
  const ZOA::Component::ObjectRef& secureCalc() const { return m_secureCalc; }
  const thr::ZOA_POR& calcPor() const { return m_calcPor; }
  const thr::ZOA_POR& echoPor() const { return m_echoPor; }
  const thr::ZOA_POR& secureCalcPor() const { return m_secureCalcPor; }
  int rawPort() const { return m_rawPorts[0]; }
  int rawTlsPort() const { return m_rawPorts[1]; }
  int rawListPort() const { return m_rawPorts[2]; }
  int tcpPort() const { return m_rawPorts[3]; }
  TSSLSocketFactory* tls() const { return m_tls.get(); }
  const OwnedValue& sequence() const { return m_sequence; }
  const OwnedValue& array() const { return m_array; }
  const std::vector<double>& plain() const { return m_plain; }
  const std::string& sequenceBlob() const { return m_sequenceBlob; }
  const std::string& arrayBlob() const { return m_arrayBlob; }

 private:
  Peers() = default;

  static std::unique_ptr<zoahost::ChildProcess> startHost(const std::vector<std::string>& args,
                                                          std::vector<std::string>* refs, std::string* error) {
    auto host = std::make_unique<zoahost::ChildProcess>(ZOA_ZOAHOST, args);
    if (!host->started() || !host->waitForLine("ready")) {
      *error = "the zoahost did not start:\n" + host->output();
      return nullptr;
    }
    for (const std::string& line : zoatest::readLines(args.back())) refs->push_back(line);
    return host;
  }

  bool start(const std::string& scratchDir, std::string* error) {
    const std::string typeFile = scratchDir + "/bench-echo.xml";
    if (!(std::ofstream(typeFile) << echoTypesXml())) {
      *error = "cannot write " + typeFile;
      return false;
    }
    // The children first: they must not inherit this process's listening sockets.
    std::vector<std::string> refs;
    m_host = startHost({"serve", "--types", typeFile, "--export", "calc", "--export", "echo:Bench.IEcho",
                        "--ref-file", scratchDir + "/plain.ref"},
                       &refs, error);
    if (!m_host) return false;
    // The secure zoahost offers its calculator on 'S' only; the variable is its alone.
    ::setenv("ZOA_SECURE_NAME_PAIRS", "*:Demo.ICalculator", 1);
    m_secureHost = startHost({"--kernel-id", kSecureKernelId, "serve", "--export", "calc", "--ref-file",
                              scratchDir + "/secure.ref"},
                             &refs, error);
    ::unsetenv("ZOA_SECURE_NAME_PAIRS");
    if (!m_secureHost) return false;
    if (refs.size() != 3) {
      *error = "the zoahosts wrote " + std::to_string(refs.size()) + " references, expected 3";
      return false;
    }
    m_calcPor = porOf(refs[0]);
    m_echoPor = porOf(refs[1]);
    m_secureCalcPor = porOf(refs[2]);
    if (m_secureCalcPor.serverInfo.attributes["sec"] != "S") {
      *error = "the secure zoahost's calculator is not on 'S': " + refs[2];
      return false;
    }
    m_raw = std::make_unique<zoahost::ChildProcess>("/proc/self/exe", std::vector<std::string>{"--raw-peer"});
    if (!m_raw->started() || !m_raw->waitForLine("ready") ||
        std::sscanf(m_raw->output().c_str(), "ports %d %d %d %d", &m_rawPorts[0], &m_rawPorts[1], &m_rawPorts[2],
                    &m_rawPorts[3]) != 4) {
      *error = "the raw peer did not start:\n" + m_raw->output();
      return false;
    }

    try {
      zoasamples::loadCalculatorTypes();
      ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(echoTypesXml(), true, nullptr);
    } catch (const ZOA::ZOAException_20& e) {
      *error = "the types did not load: " + e.getText();
      return false;
    }
    const ZOA::TypeCodeRef sequenceType = ZOA::getCachedTypeCode_20_0("Bench.Real64Values", false);
    const ZOA::TypeCodeRef arrayType = ZOA::getCachedTypeCode_20_0("Bench.Real64Block", false);
    const ZOA::TypeCodeRef real64 = ZOA::getCachedTypeCode_20_0("ZOA.Real64", false);
    if (!sequenceType || !arrayType || !real64) {
      *error = "the echo's types did not load";
      return false;
    }
    m_plain.resize(kElements);
    for (int32_t k = 0; k < kElements; ++k) m_plain[static_cast<size_t>(k)] = elementValue(k);
    m_sequence = OwnedValue(sequenceType);
    std::memcpy(ZOA::Values::allocSequence(m_sequence.as<ZOASequence>(), real64.get(), kElements), m_plain.data(),
                kElementBytes);
    m_array = OwnedValue(arrayType);
    std::memcpy(m_array.get(), m_plain.data(), kElementBytes);
    // The blobs the proxy sends: a Sequence is its count and its elements, an Array its
    // elements alone, Real64 little-endian as in memory.
    m_arrayBlob.assign(reinterpret_cast<const char*>(m_plain.data()), kElementBytes);
    m_sequenceBlob = le32(kElements) + m_arrayBlob;

    if (!m_bridge.start(ZOA_BRIDGE_LIBRARY, kCallerKernelId, error)) return false;
    m_calc = m_bridge.proxy(zoasamples::kCalculatorInterface, refs[0], error);
    if (m_calc) m_echo = m_bridge.proxy("Bench.IEcho", refs[1], error);
    if (m_echo) m_secureCalc = m_bridge.proxy(zoasamples::kCalculatorInterface, refs[2], error);
    if (!m_secureCalc) return false;

    const char* certificates = std::getenv("CertDir");
    m_tls = tlsFactory(false, certificates ? certificates : "");
    return true;
  }

  // Declared first, so that the children are stopped last (after the proxies).
  std::unique_ptr<zoahost::ChildProcess> m_host;
  std::unique_ptr<zoahost::ChildProcess> m_secureHost;
  std::unique_ptr<zoahost::ChildProcess> m_raw;
  int m_rawPorts[4] = {-1, -1, -1, -1};
  thr::ZOA_POR m_calcPor;
  thr::ZOA_POR m_echoPor;
  thr::ZOA_POR m_secureCalcPor;
  std::shared_ptr<TSSLSocketFactory> m_tls;
  zoahost::BridgeLibrary m_bridge;
  ZOA::Component::ObjectRef m_calc;
  ZOA::Component::ObjectRef m_echo;
  ZOA::Component::ObjectRef m_secureCalc;
  OwnedValue m_sequence;
  OwnedValue m_array;
  std::vector<double> m_plain;
  std::string m_sequenceBlob;
  std::string m_arrayBlob;
};

// ---- the figures --------------------------------------------------------------------

// The size of the raw client's invoke request for `blob`: what the TCP echo carries.
size_t invokeRequestSize(const thr::ZOA_POR& por, const std::string& blob) {
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  thr::BridgeServerClient(std::make_shared<TBinaryProtocol>(buffer)).send_invoke(por, kRawAdd, blob);
  return buffer->available_read();
}

void printLatency(const char* title, const std::vector<System>& systems, std::vector<Samples>& samples,
                  size_t rawThrift) {
  const double rawMedian = samples[rawThrift].quantile(0.5);
  const double rawP99 = samples[rawThrift].quantile(0.99);
  std::printf("\n%s, %zu calls each\n", title, samples[0].values.size());
  std::printf("  %-44s %10s %8s %10s %8s\n", "", "median", "ratio", "p99", "ratio");
  for (size_t i = 0; i < systems.size(); ++i) {
    const double median = samples[i].quantile(0.5);
    const double p99 = samples[i].quantile(0.99);
    std::printf("  %-44s %7.1f us %7.2fx %7.1f us %7.2fx\n", systems[i].name.c_str(), median, median / rawMedian, p99,
                p99 / rawP99);
  }
}

int runComparison(const Peers& peers) {
  const Peers* p = &peers;
  std::printf("compare_benchmark: blocks of %d calls (%d for the large echo), systems taking turns; "
              "ratios are to raw Thrift in this run\n", kBlockCalls, kEchoBlockCalls);
  std::fflush(stdout);

  const size_t addFrame = invokeRequestSize(peers.calcPor(), le32(41) + le32(1));
  const std::vector<System> add = {
      {"bridge incoming (client -> zoahost)",
       [p] { return std::make_unique<InvokeAdd>(p->calcPor().serverInfo.ep.port, nullptr, p->calcPor(), kCalculatorAdd); }},
      {"bridge to bridge (proxy -> zoahost stub)", [p] { return std::make_unique<ProxyAdd>(p->calc()); }},
      {"raw Thrift 0.17 (same client and transport)",
       [p] { return std::make_unique<InvokeAdd>(p->rawPort(), nullptr, p->calcPor(), kRawAdd); }},
      {"raw TCP (" + std::to_string(addFrame) + "-byte frame echoed)",
       [p, addFrame] { return std::make_unique<TcpEcho>(p->tcpPort(), addFrame); }},
  };
  const size_t addRaw = 2;
  {
    std::vector<Samples> samples = interleavedCalls(add, kLatencyRounds, kBlockCalls);
    printLatency("add(Int32, Int32) round trip", add, samples, addRaw);
  }

  std::printf("\nadd(Int32, Int32), calls/s of all threads (own connection each), median of %d blocks\n",
              kThroughputRounds);
  std::printf("  %-44s", "");
  for (int threads : kThreadCounts) std::printf(" %9d thr %7s", threads, "ratio");
  std::printf("\n");
  std::vector<std::vector<double>> rates;
  for (int threads : kThreadCounts) rates.push_back(interleavedThroughput(add, threads, kThroughputRounds));
  for (size_t i = 0; i < add.size(); ++i) {
    std::printf("  %-44s", add[i].name.c_str());
    for (const std::vector<double>& r : rates) std::printf(" %13.0f %6.2fx", r[i], r[i] / r[addRaw]);
    std::printf("\n");
  }
  std::fflush(stdout);

  const size_t echoFrame = invokeRequestSize(peers.echoPor(), peers.arrayBlob());
  const std::vector<System> echo = {
      {"bridge incoming, Sequence",
       [p] { return std::make_unique<InvokeEcho>(p->echoPor().serverInfo.ep.port, p->echoPor(), kEchoSequence, p->sequenceBlob()); }},
      {"bridge incoming, Array",
       [p] { return std::make_unique<InvokeEcho>(p->echoPor().serverInfo.ep.port, p->echoPor(), kEchoArray, p->arrayBlob()); }},
      {"bridge to bridge, Sequence", [p] { return std::make_unique<ProxyEchoSequence>(p->echo(), p->sequence()); }},
      {"bridge to bridge, Array", [p] { return std::make_unique<ProxyEchoArray>(p->echo(), p->array()); }},
      {"raw Thrift 0.17, invoke with the blob",
       [p] { return std::make_unique<InvokeEcho>(p->rawPort(), p->echoPor(), kRawEcho, p->arrayBlob()); }},
      {"raw Thrift 0.17, list<double>", [p] { return std::make_unique<ListEcho>(p->rawListPort(), p->plain()); }},
      {"raw TCP (" + std::to_string(echoFrame) + "-byte frame echoed)",
       [p, echoFrame] { return std::make_unique<TcpEcho>(p->tcpPort(), echoFrame); }},
  };
  const size_t echoList = 5;
  const size_t echoTcp = 6;
  {
    std::vector<Samples> samples = interleavedCalls(echo, kEchoRounds, kEchoBlockCalls);
    std::vector<double> rate;
    for (Samples& s : samples) rate.push_back(2 * kElementBytes / s.quantile(0.5));  // bytes per us: MB/s
    std::printf("\necho of 1,000,000 Real64 (8 MB each way), MB/s of values both ways from the median call, "
                "%zu calls each\n", samples[0].values.size());
    std::printf("  %-44s %10s %10s %18s %10s\n", "", "MB/s", "median", "ratio list<double>", "ratio TCP");
    for (size_t i = 0; i < echo.size(); ++i) {
      std::printf("  %-44s %10.0f %7.1f ms %17.2fx %9.2fx\n", echo[i].name.c_str(), rate[i],
                  samples[i].quantile(0.5) / 1e3, rate[i] / rate[echoList], rate[i] / rate[echoTcp]);
    }
  }
  std::fflush(stdout);

  const std::vector<System> tls = {
      {"bridge incoming over 'S' (client -> zoahost)",
       [p] {
         return std::make_unique<InvokeAdd>(p->secureCalcPor().serverInfo.ep.port, p->tls(), p->secureCalcPor(),
                                            kCalculatorAdd);
       }},
      {"bridge to bridge over 'S' (proxy -> stub)", [p] { return std::make_unique<ProxyAdd>(p->secureCalc()); }},
      {"raw Thrift 0.17 over TLS (TSSLSocket)",
       [p] { return std::make_unique<InvokeAdd>(p->rawTlsPort(), p->tls(), p->secureCalcPor(), kRawAdd); }},
  };
  {
    std::vector<Samples> samples = interleavedCalls(tls, kTlsRounds, kBlockCalls);
    printLatency("add(Int32, Int32) over TLS (TLS 1.2, AES256-SHA)", tls, samples, 2);
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The raw peer child: already in its parent's private network.
  if (argc == 2 && std::strcmp(argv[1], "--raw-peer") == 0) return runRawPeer();
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s   (no options; see docs/benchmarks.md)\n", argv[0]);
    return 2;
  }

  const std::string netError = zoatest::enterPrivateNetwork(true);
  if (!netError.empty()) {
    std::fprintf(stderr,
                 "compare_benchmark: refusing to run: no private network namespace (%s); the "
                 "servers would listen on the machine's real interfaces. Run it as root or with "
                 "user namespaces enabled, or under tools/netns_exec.sh.\n",
                 netError.c_str());
    return 1;
  }
  if (std::getenv("DEBUG_THRIFTBRIDGE")) {
    std::fprintf(stderr, "compare_benchmark: DEBUG_THRIFTBRIDGE is set: trace lines cost time\n");
  }
  // A peer that goes away mid-call must not end the run with a signal.
  ::signal(SIGPIPE, SIG_IGN);

  // The kwe identity of the 'W' servers and the 'S' certificate: lives until every
  // server has stopped, the children's included (they inherit the variables). The
  // scratch directory holds the echo's type file and the reference files.
  const zoatest::ScratchDir scratch;
  std::string error;
  zoahost::BridgeIdentity identity;
  if (!identity.setUp(zoahost::BridgeIdentity::Policy::kThrowaway, "", &error)) {
    std::fprintf(stderr, "compare_benchmark: %s\n", error.c_str());
    return 1;
  }

  int status = 0;
  {
    std::unique_ptr<Peers> peers =
        scratch.path().empty() ? nullptr : Peers::create(scratch.path(), &error);
    if (scratch.path().empty()) error = "cannot create a scratch directory";
    if (!peers) {
      std::fprintf(stderr, "compare_benchmark: %s\n", error.c_str());
      status = 1;
    } else {
      try {
        status = runComparison(*peers);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "compare_benchmark: %s\n", e.what());
        status = 1;
      }
    }
  }
  return status;
}
