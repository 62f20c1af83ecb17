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
// Run it by itself (docs/benchmarks.md); it prints its tables and exits. Options:
//   --cpus=LIST        pins itself and every server it starts to these CPUs (0,2-3)
//   --continuous       the thread figures from threads that call without pause
//   --many-threads[=N] the 64- and 128-thread lines, N calls per thread (10,000), with
//                      the connections each system opened
//   --only=LIST        the sections to run: add, threads, echo, tls, many
//   --callgrind[=DIR]  instructions per add call on each side, under callgrind (the
//                      dumps kept in DIR when given, for callgrind_annotate)
//   --smoke            every section (the 64- and 128-thread lines with 20 calls per
//                      thread unless --many-threads says otherwise) with a few calls
//                      each: it shows that the program runs, not what it measures
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <valgrind/callgrind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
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

// What the command line asked for (the options at the top of this file).
struct Options {
  std::string cpus;                  // empty: no pinning
  bool continuous = false;
  int manyCalls = 0;                 // calls per thread of the 64- and 128-thread lines; 0: none
  std::set<std::string> sections;   // empty: every section but "many"
  bool callgrind = false;
  std::string callgrindDir;          // where callgrind writes its dumps (callgrind mode)
  std::string callgrindKeep;         // a directory of one's own for them, kept afterwards
  std::string self;                  // this program's path
};
Options g_options;

bool runs(const char* section) {
  return g_options.sections.empty() ? std::strcmp(section, "many") != 0 || g_options.manyCalls > 0
                                    : g_options.sections.count(section) > 0;
}

// A child that callgrind measures runs under it, writing its dumps to the callgrind
// directory; every other child runs as it is.
std::unique_ptr<zoahost::ChildProcess> startChild(const std::string& program, const std::vector<std::string>& args,
                                                  bool measured) {
  if (!g_options.callgrind || !measured) return std::make_unique<zoahost::ChildProcess>(program, args);
  std::vector<std::string> wrapped = {"--tool=callgrind", "-q",
                                      "--callgrind-out-file=" + g_options.callgrindDir + "/server.%p", program};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return std::make_unique<zoahost::ChildProcess>("/usr/bin/valgrind", wrapped);
}

// Calls per block of one system; each round runs one block of every system, the
// first system of the round moving on by one each round. A large echo takes tens of
// milliseconds: blocks of a few calls keep the turns short. --smoke takes a few of each,
// enough to run every path of the program, none to measure.
struct Counts {
  int blockCalls = 500;
  int latencyRounds = 40;
  int throughputRounds = 20;
  int tlsRounds = 40;
  int echoBlockCalls = 4;
  int echoRounds = 10;
};
Counts g_counts;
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
// Copying, the server moves the frame's bytes into a fresh vector of doubles and back
// into the reply, as a servant reads its argument and writes its result: the honest
// floor of an echo that uses the values, beside the one that touches no data.
class TcpEchoServer {
 public:
  explicit TcpEchoServer(bool copying = false) : m_copying(copying) {}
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
      m_threads.emplace_back([fd, copying = m_copying] { serve(fd, copying); });
    }
  }
  static void serve(int fd, bool copying) {
    std::vector<char> frame;
    for (;;) {
      char header[4];
      if (!readFully(fd, header, sizeof header)) break;
      uint32_t size = 0;
      std::memcpy(&size, header, sizeof size);
      frame.resize(sizeof header + size);
      std::memcpy(frame.data(), header, sizeof header);
      if (!readFully(fd, frame.data() + sizeof header, size)) break;
      if (copying) {
        std::vector<double> values(size / sizeof(double));
        std::memcpy(values.data(), frame.data() + sizeof header, values.size() * sizeof(double));
        std::memcpy(frame.data() + sizeof header, values.data(), values.size() * sizeof(double));
      }
      if (!writeFully(fd, frame.data(), frame.size())) break;
    }
  }

  const bool m_copying;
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
// echoes, each on a free loopback port; prints "ports U S L T C" and "ready", and stops at
// SIGTERM or SIGINT. It runs in its parent's network namespace. The second TCP echo
// copies the values (TcpEchoServer).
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
    TcpEchoServer copyingTcp(true);
    if (!plain.start() || !secure.start() || !list.start() || !tcp.start() || !copyingTcp.start()) {
      std::fprintf(stderr, "raw peer: a server did not start\n");
      return 1;
    }
    std::printf("ports %d %d %d %d %d\nready\n", plain.port(), secure.port(), list.port(), tcp.port(),
                copyingTcp.port());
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

// One frame of `payload` bytes to the TCP echo and the same frame back. Given values,
// the caller copies them into the frame before it is sent and the reply's bytes into a
// fresh vector, as a caller of the copying echo uses them.
class TcpEcho : public Caller {
 public:
  TcpEcho(int port, size_t payload, const std::vector<double>* values = nullptr)
      : m_frame(4 + payload, '\x5a'), m_back(m_frame.size()), m_values(values) {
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
    const size_t count = m_values ? std::min(m_values->size(), (m_frame.size() - 4) / sizeof(double)) : 0;
    if (count > 0) std::memcpy(&m_frame[4], m_values->data(), count * sizeof(double));
    expect(writeFully(m_fd, m_frame.data(), m_frame.size()) && readFully(m_fd, m_back.data(), m_back.size()) &&
               m_back.back() == m_frame.back(),
           "the TCP echo failed");
    if (count > 0) {
      std::vector<double> back(count);
      std::memcpy(back.data(), &m_back[4], count * sizeof(double));
      expect(back.back() == m_values->at(count - 1), "the TCP echo failed");
    }
  }

 private:
  std::string m_frame;
  std::vector<char> m_back;
  const std::vector<double>* const m_values;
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
// one system's calls together on the main thread's word: a block of calls each, or
// calls without pause until the main thread stops them (continuous).
class CallingThreads {
 public:
  CallingThreads(const std::vector<System>& systems, int threads)
      : m_callers(static_cast<size_t>(threads)), m_counts(static_cast<size_t>(threads)) {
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
    begin(system, calls);
    const auto begun = Clock::now();
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_finished == m_callers.size(); });
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    if (!m_failure.empty()) throw std::runtime_error(m_failure);
    return seconds;
  }

  // Every thread calls system `system` without pause; calls per second of all threads
  // together over `window`, counted once they have all been running for `warmUp`.
  double continuous(size_t system, std::chrono::milliseconds warmUp, std::chrono::milliseconds window) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      begin(system, 0);
    }
    m_changed.notify_all();
    std::this_thread::sleep_for(warmUp);
    const uint64_t before = callsSoFar();
    const auto begun = Clock::now();
    std::this_thread::sleep_for(window);
    const uint64_t after = callsSoFar();
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    m_halt.store(true);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_finished == m_callers.size(); });
    if (!m_failure.empty()) throw std::runtime_error(m_failure);
    return static_cast<double>(after - before) / seconds;
  }

 private:
  struct alignas(64) Count {
    std::atomic<uint64_t> calls{0};
  };

  // calls 0: until halted.
  void begin(size_t system, int calls) {
    m_system = system;
    m_calls = calls;
    m_finished = 0;
    m_halt.store(false);
    ++m_generation;
  }

  uint64_t callsSoFar() const {
    uint64_t sum = 0;
    for (const Count& c : m_counts) sum += c.calls.load(std::memory_order_relaxed);
    return sum;
  }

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
        Caller& caller = *m_callers[thread][system];
        std::atomic<uint64_t>& count = m_counts[thread].calls;
        if (calls > 0) {
          for (int k = 0; k < calls; ++k) caller.call();
        } else {
          while (!m_halt.load(std::memory_order_relaxed)) {
            caller.call();
            count.fetch_add(1, std::memory_order_relaxed);
          }
        }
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
  std::vector<Count> m_counts;  // each thread counts its own calls
  std::vector<std::thread> m_threads;
  std::atomic<bool> m_halt{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_generation = 0;  // guarded by m_mutex
  size_t m_system = 0;        // guarded by m_mutex
  int m_calls = 0;            // guarded by m_mutex
  size_t m_finished = 0;      // guarded by m_mutex
  bool m_stopping = false;    // guarded by m_mutex
  std::string m_failure;      // guarded by m_mutex
};

// The connects that processes of this network namespace have made so far (the
// kernel's count of active opens): this program's private namespace holds only the
// comparison, so the difference across a block is the connections its calls opened.
uint64_t tcpActiveOpens() {
  std::ifstream snmp("/proc/net/snmp");
  std::string header;
  std::string values;
  std::string line;
  while (std::getline(snmp, line)) {
    if (line.rfind("Tcp:", 0) != 0) continue;
    if (header.empty()) {
      header = line;
    } else {
      values = line;
      break;
    }
  }
  std::istringstream names(header);
  std::istringstream numbers(values);
  std::string name;
  std::string number;
  while (names >> name && numbers >> number) {
    if (name == "ActiveOpens") return std::stoull(number);
  }
  return 0;
}

// Calls per second of all threads together, the median over the rounds' blocks (or
// windows, when continuous).
std::vector<double> interleavedThroughput(const std::vector<System>& systems, int threads, int rounds) {
  CallingThreads team(systems, threads);
  std::vector<Samples> rates(systems.size());
  for (int round = -1; round < rounds; ++round) {
    for (size_t turn = 0; turn < systems.size(); ++turn) {
      const size_t i = (turn + static_cast<size_t>(std::max(round, 0))) % systems.size();
      double rate = 0;
      if (g_options.continuous) {
        rate = team.continuous(i, std::chrono::milliseconds(20), std::chrono::milliseconds(200));
      } else {
        rate = threads * g_counts.blockCalls / team.block(i, g_counts.blockCalls);
      }
      if (round >= 0) rates[i].values.push_back(rate);
    }
  }
  std::vector<double> medians;
  for (Samples& r : rates) medians.push_back(r.quantile(0.5));
  return medians;
}

// One block of `calls` calls per thread of every system in turn: calls per second and
// the connections opened by each system's block (its warm-up block included).
struct ManyThreadsLine {
  std::vector<double> rates;
  std::vector<uint64_t> opened;
};
ManyThreadsLine manyThreads(const std::vector<System>& systems, int threads, int calls) {
  // The callers that have a connection of their own open it here, before any block.
  CallingThreads team(systems, threads);
  ManyThreadsLine line;
  for (size_t i = 0; i < systems.size(); ++i) {
    const uint64_t before = tcpActiveOpens();
    team.block(i, std::min(calls, 100));  // warm-up
    line.rates.push_back(threads * calls / team.block(i, calls));
    line.opened.push_back(tcpActiveOpens() - before);
  }
  return line;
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
  int copyingTcpPort() const { return m_rawPorts[4]; }
  // The processes that serve the plain zoahost's objects and the raw references.
  pid_t hostPid() const { return m_host ? m_host->pid() : -1; }
  pid_t secureHostPid() const { return m_secureHost ? m_secureHost->pid() : -1; }
  pid_t rawPid() const { return m_raw ? m_raw->pid() : -1; }
  TSSLSocketFactory* tls() const { return m_tls.get(); }
  const OwnedValue& sequence() const { return m_sequence; }
  const OwnedValue& array() const { return m_array; }
  const std::vector<double>& plain() const { return m_plain; }
  const std::string& sequenceBlob() const { return m_sequenceBlob; }
  const std::string& arrayBlob() const { return m_arrayBlob; }

 private:
  Peers() = default;

  static std::unique_ptr<zoahost::ChildProcess> startHost(const std::vector<std::string>& args, bool measured,
                                                          std::vector<std::string>* refs, std::string* error) {
    auto host = startChild(ZOA_ZOAHOST, args, measured);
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
                       true, &refs, error);
    if (!m_host) return false;
    // The secure zoahost offers its calculator on 'S' only; the variable is its alone.
    ::setenv("ZOA_SECURE_NAME_PAIRS", "*:Demo.ICalculator", 1);
    m_secureHost = startHost({"--kernel-id", kSecureKernelId, "serve", "--export", "calc", "--ref-file",
                              scratchDir + "/secure.ref"},
                             true, &refs, error);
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
    m_raw = startChild(g_options.self, {"--raw-peer"}, true);
    if (!m_raw->started() || !m_raw->waitForLine("ready") ||
        std::sscanf(m_raw->output().c_str(), "ports %d %d %d %d %d", &m_rawPorts[0], &m_rawPorts[1],
                    &m_rawPorts[2], &m_rawPorts[3], &m_rawPorts[4]) != 5) {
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
  int m_rawPorts[5] = {-1, -1, -1, -1, -1};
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

// The add systems, in the order the tables show them; raw Thrift is the reference.
constexpr size_t kAddIncoming = 0;
constexpr size_t kAddBridge = 1;
constexpr size_t kAddRaw = 2;
std::vector<System> addSystems(const Peers& peers) {
  const Peers* p = &peers;
  const size_t addFrame = invokeRequestSize(peers.calcPor(), le32(41) + le32(1));
  return {
      {"bridge incoming (client -> zoahost)",
       [p] { return std::make_unique<InvokeAdd>(p->calcPor().serverInfo.ep.port, nullptr, p->calcPor(), kCalculatorAdd); }},
      {"bridge to bridge (proxy -> zoahost stub)", [p] { return std::make_unique<ProxyAdd>(p->calc()); }},
      {"raw Thrift 0.17 (same client and transport)",
       [p] { return std::make_unique<InvokeAdd>(p->rawPort(), nullptr, p->calcPor(), kRawAdd); }},
      {"raw TCP (" + std::to_string(addFrame) + "-byte frame echoed)",
       [p, addFrame] { return std::make_unique<TcpEcho>(p->tcpPort(), addFrame); }},
  };
}

void runAdd(const Peers& peers) {
  const std::vector<System> add = addSystems(peers);
  std::vector<Samples> samples = interleavedCalls(add, g_counts.latencyRounds, g_counts.blockCalls);
  printLatency("add(Int32, Int32) round trip", add, samples, kAddRaw);
  std::fflush(stdout);
}

void runThreads(const Peers& peers) {
  const std::vector<System> add = addSystems(peers);
  if (g_options.continuous) {
    std::printf("\nadd(Int32, Int32), calls/s of all threads (own connection each), calling without pause, "
                "median of %d windows of 200 ms\n", g_counts.throughputRounds);
  } else {
    std::printf("\nadd(Int32, Int32), calls/s of all threads (own connection each), median of %d blocks\n",
                g_counts.throughputRounds);
  }
  std::printf("  %-44s", "");
  for (int threads : kThreadCounts) std::printf(" %9d thr %7s", threads, "ratio");
  std::printf("\n");
  std::vector<std::vector<double>> rates;
  for (int threads : kThreadCounts) rates.push_back(interleavedThroughput(add, threads, g_counts.throughputRounds));
  for (size_t i = 0; i < add.size(); ++i) {
    std::printf("  %-44s", add[i].name.c_str());
    for (const std::vector<double>& r : rates) std::printf(" %13.0f %6.2fx", r[i], r[i] / r[kAddRaw]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

void runManyThreads(const Peers& peers) {
  const std::vector<System> add = addSystems(peers);
  const int calls = g_options.manyCalls > 0 ? g_options.manyCalls : 10000;
  std::printf("\nadd(Int32, Int32) with 64 and 128 threads, one block of %d calls per thread each: calls/s and "
              "the connections the block opened (the proxy's threads share its pool; the other callers "
              "hold a connection each, opened before)\n", calls);
  std::printf("  %-44s", "");
  for (int threads : {64, 128}) std::printf(" %9d thr %7s %9s", threads, "ratio", "opened");
  std::printf("\n");
  std::vector<ManyThreadsLine> lines;
  for (int threads : {64, 128}) lines.push_back(manyThreads(add, threads, calls));
  for (size_t i = 0; i < add.size(); ++i) {
    std::printf("  %-44s", add[i].name.c_str());
    for (const ManyThreadsLine& l : lines) {
      std::printf(" %13.0f %6.2fx %9llu", l.rates[i], l.rates[i] / l.rates[kAddRaw],
                  static_cast<unsigned long long>(l.opened[i]));
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// Minor page faults so far: of this process, and of another one (/proc/<pid>/stat).
uint64_t ownMinorFaults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<uint64_t>(usage.ru_minflt);
}
uint64_t minorFaultsOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The fields after the command, which is in parentheses and may hold blanks: state
  // is the third field of the line, minflt the tenth.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int n = 3; n < 10 && fields >> field; ++n) {
  }
  uint64_t faults = 0;
  fields >> faults;
  return faults;
}

void runEcho(const Peers& peers) {
  const Peers* p = &peers;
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
      {"raw Thrift 0.17, list<double> (*)", [p] { return std::make_unique<ListEcho>(p->rawListPort(), p->plain()); }},
      {"raw TCP (" + std::to_string(echoFrame) + "-byte frame echoed)",
       [p, echoFrame] { return std::make_unique<TcpEcho>(p->tcpPort(), echoFrame); }},
      {"raw TCP, values copied in and out (**)",
       [p, echoFrame] { return std::make_unique<TcpEcho>(p->copyingTcpPort(), echoFrame, &p->plain()); }},
  };
  const size_t echoList = 5;
  const size_t echoTcp = 6;
  const size_t echoCopyingTcp = 7;
  std::vector<Samples> samples = interleavedCalls(echo, g_counts.echoRounds, g_counts.echoBlockCalls);
  std::vector<double> rate;
  for (Samples& s : samples) rate.push_back(2 * kElementBytes / s.quantile(0.5));  // bytes per us: MB/s
  std::printf("\necho of 1,000,000 Real64 (8 MB each way), MB/s of values both ways from the median call, "
              "%zu calls each\n", samples[0].values.size());
  std::printf("  %-44s %10s %10s %11s %10s %11s\n", "", "MB/s", "median", "/ list", "/ TCP", "/ TCP copy");
  for (size_t i = 0; i < echo.size(); ++i) {
    std::printf("  %-44s %10.0f %7.1f ms %10.2fx %9.2fx %10.2fx\n", echo[i].name.c_str(), rate[i],
                samples[i].quantile(0.5) / 1e3, rate[i] / rate[echoList], rate[i] / rate[echoTcp],
                rate[i] / rate[echoCopyingTcp]);
  }
  // Page faults per call on each side, from calls of their own after the timed rounds:
  // the caller's (this process, whose other threads are idle) and the server process's.
  // A raw or incoming caller comes with a connection of its own, served by a fresh
  // server thread whose heap grows over its first calls: a block of calls goes first.
  const pid_t servers[] = {peers.hostPid(), peers.hostPid(), peers.hostPid(), peers.hostPid(),
                           peers.rawPid(),  peers.rawPid(),  peers.rawPid(),  peers.rawPid()};
  std::printf("  page faults per call (%d calls each after %d not counted, after the rounds):\n", g_counts.echoBlockCalls,
              g_counts.echoBlockCalls);
  for (size_t i = 0; i < echo.size(); ++i) {
    std::unique_ptr<Caller> caller = echo[i].make();
    for (int k = 0; k < g_counts.echoBlockCalls; ++k) caller->call();
    const uint64_t callerBefore = ownMinorFaults();
    const uint64_t serverBefore = minorFaultsOf(servers[i]);
    for (int k = 0; k < g_counts.echoBlockCalls; ++k) caller->call();
    const double callerFaults = static_cast<double>(ownMinorFaults() - callerBefore) / g_counts.echoBlockCalls;
    const double serverFaults = static_cast<double>(minorFaultsOf(servers[i]) - serverBefore) / g_counts.echoBlockCalls;
    std::printf("  %-44s caller %7.0f   server %7.0f\n", echo[i].name.c_str(), callerFaults, serverFaults);
  }
  std::printf("  (*)  Thrift's stock buffered transport reads its 512-byte buffer at a time: every element\n"
              "       of a large list costs a buffer refill now and then and a call per element; the\n"
              "       figure is Thrift's transport as shipped, not a floor\n"
              "  (**) the floor of an echo that uses its values: the caller copies them into the frame and\n"
              "       the reply into a fresh vector, the server into a fresh vector and back\n");
  std::fflush(stdout);
}

std::vector<System> tlsSystems(const Peers& peers) {
  const Peers* p = &peers;
  return {
      {"bridge incoming over 'S' (client -> zoahost)",
       [p] {
         return std::make_unique<InvokeAdd>(p->secureCalcPor().serverInfo.ep.port, p->tls(), p->secureCalcPor(),
                                            kCalculatorAdd);
       }},
      {"bridge to bridge over 'S' (proxy -> stub)", [p] { return std::make_unique<ProxyAdd>(p->secureCalc()); }},
      {"raw Thrift 0.17 over TLS (TSSLSocket)",
       [p] { return std::make_unique<InvokeAdd>(p->rawTlsPort(), p->tls(), p->secureCalcPor(), kRawAdd); }},
  };
}

void runTls(const Peers& peers) {
  const std::vector<System> tls = tlsSystems(peers);
  std::vector<Samples> samples = interleavedCalls(tls, g_counts.tlsRounds, g_counts.blockCalls);
  printLatency("add(Int32, Int32) over TLS (TLS 1.2, AES256-SHA)", tls, samples, 2);
  std::fflush(stdout);
}

int runComparison(const Peers& peers) {
  std::printf("compare_benchmark: blocks of %d calls (%d for the large echo), systems taking turns; "
              "ratios are to raw Thrift in this run%s%s\n", g_counts.blockCalls, g_counts.echoBlockCalls,
              g_options.cpus.empty() ? "" : "; every process on CPUs ", g_options.cpus.c_str());
  std::fflush(stdout);
  if (runs("add")) runAdd(peers);
  if (runs("threads")) runThreads(peers);
  if (runs("many")) runManyThreads(peers);
  if (runs("echo")) runEcho(peers);
  if (runs("tls")) runTls(peers);
  return 0;
}

// ---- callgrind ----------------------------------------------------------------------

// The instructions of the latest numbered dump ("<prefix><pid>.<n>") whose file name
// starts with `prefix` (callgrind's "totals:" line, or "summary:" in older versions).
uint64_t newestDumpTotal(const std::string& prefix) {
  std::string newest;
  unsigned long newestNumber = 0;
  for (const auto& entry : std::filesystem::directory_iterator(g_options.callgrindDir)) {
    const std::string path = entry.path().string();
    if (path.rfind(prefix, 0) != 0) continue;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot + 1 >= path.size() || dot < prefix.size()) continue;
    const unsigned long number = std::strtoul(path.c_str() + dot + 1, nullptr, 10);
    if (newest.empty() || number > newestNumber) {
      newest = path;
      newestNumber = number;
    }
  }
  std::ifstream in(newest);
  std::string line;
  uint64_t total = 0;
  while (std::getline(in, line)) {
    for (const char* key : {"totals:", "summary:"}) {
      if (line.rfind(key, 0) == 0) total = std::stoull(line.substr(std::strlen(key)));
    }
  }
  if (newest.empty() || total == 0) throw std::runtime_error("no callgrind dump under " + prefix);
  return total;
}

// callgrind_control's command (-z zeroes the counts, -d dumps them) to a measured child.
void controlChild(pid_t pid, const char* command) {
  zoahost::ChildProcess control("/usr/bin/callgrind_control", {command, std::to_string(pid)});
  if (control.wait(std::chrono::seconds(60)) != 0) {
    throw std::runtime_error(std::string("callgrind_control ") + command + " failed: " + control.output());
  }
}

// Instructions per call of `calls` calls of one caller, on this side and on the server
// process `server` (-1: none), after a warm-up outside the count.
struct Instructions {
  double caller = 0;
  double server = 0;
};
Instructions measureInstructions(Caller& caller, pid_t server, int calls) {
  for (int k = 0; k < calls / 10; ++k) caller.call();
  if (server > 0) controlChild(server, "-z");
  CALLGRIND_ZERO_STATS;
  CALLGRIND_TOGGLE_COLLECT;
  for (int k = 0; k < calls; ++k) caller.call();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS;
  Instructions per;
  per.caller = static_cast<double>(newestDumpTotal(g_options.callgrindDir + "/client.")) / calls;
  if (server > 0) {
    controlChild(server, "-d");
    per.server = static_cast<double>(newestDumpTotal(g_options.callgrindDir + "/server." + std::to_string(server))) / calls;
  }
  return per;
}

// The calculator's add invoked in this process, as the stub invokes it: the servant's own
// dispatch, which the server side's figure includes and the goal leaves out.
class LocalAdd : public Caller {
 public:
  LocalAdd() : m_calculator(zoasamples::makeCalculator()) {}
  void call() override {
    int32_t one = 1;
    int32_t sum = 0;
    void* args[] = {&m_value, &one};
    ZOAExceptionRecord exception{};
    ZOABinaryObject* object = m_calculator.get();
    object->invoke(object, kCalculatorAdd, args, &sum, &exception);
    expect(!ZOA::Values::isRaised(exception) && sum == m_value + 1, "wrong sum");
    m_value = sum;
  }

 private:
  ZOA::Component::LocalObjectRef m_calculator;
  int32_t m_value = 41;
};

// One table of the callgrind mode: the three add systems of `systems` (incoming, bridge to
// bridge, raw) with their server processes.
void printInstructions(const char* title, const std::vector<System>& systems, const pid_t (&servers)[3],
                       double servant, int calls) {
  std::vector<Instructions> figures;
  for (size_t i = 0; i < 3; ++i) {
    std::unique_ptr<Caller> caller = systems[i].make();
    figures.push_back(measureInstructions(*caller, servers[i], calls));
  }
  std::printf("\n%s\n  %-44s %12s %12s\n", title, "", "caller", "server");
  for (size_t i = 0; i < figures.size(); ++i) {
    std::printf("  %-44s %12.0f %12.0f\n", systems[i].name.c_str(), figures[i].caller, figures[i].server);
  }
  const Instructions& bridge = figures[kAddBridge];
  const Instructions& raw = figures[kAddRaw];
  std::printf("  bridge to bridge against raw Thrift: caller %+.0f, server %+.0f (%+.0f without the servant's "
              "dispatch)\n", bridge.caller - raw.caller, bridge.server - raw.server,
              bridge.server - servant - raw.server);
  std::fflush(stdout);
}

int runCallgrind(const Peers& peers) {
  constexpr int kCalls = 2000;
  std::printf("compare_benchmark --callgrind: instructions per add(Int32, Int32) call, %d calls each after %d "
              "not counted; the server side is the whole server process during the calls\n", kCalls, kCalls / 10);
  LocalAdd local;
  const double servant = measureInstructions(local, -1, kCalls).caller;
  std::printf("  the calculator's own dispatch, invoked in this process: %.0f\n", servant);
  const pid_t plainServers[] = {peers.hostPid(), peers.hostPid(), peers.rawPid()};
  printInstructions("in the clear", addSystems(peers), plainServers, servant, kCalls);
  const std::vector<System> tls = tlsSystems(peers);
  const pid_t tlsServers[] = {peers.secureHostPid(), peers.secureHostPid(), peers.rawPid()};
  printInstructions("over TLS", tls, tlsServers, servant, kCalls);
  return 0;
}

// Parses the command line into g_options; false (with the reason) on a bad one.
bool parseOptions(int argc, char** argv, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name) -> const char* {
      const size_t n = std::strlen(name);
      return arg.compare(0, n, name) == 0 && arg.size() > n && arg[n] == '=' ? arg.c_str() + n + 1 : nullptr;
    };
    if (const char* cpus = value("--cpus")) {
      g_options.cpus = cpus;
    } else if (arg == "--continuous") {
      g_options.continuous = true;
    } else if (arg == "--many-threads") {
      g_options.manyCalls = 10000;
    } else if (const char* calls = value("--many-threads")) {
      g_options.manyCalls = std::atoi(calls);
      if (g_options.manyCalls <= 0) {
        *error = "--many-threads wants a number of calls above 0";
        return false;
      }
    } else if (const char* only = value("--only")) {
      std::stringstream list(only);
      std::string section;
      while (std::getline(list, section, ',')) {
        if (section != "add" && section != "threads" && section != "echo" && section != "tls" && section != "many") {
          *error = "unknown section " + section;
          return false;
        }
        g_options.sections.insert(section);
      }
    } else if (arg == "--smoke") {
      g_counts = Counts{20, 2, 2, 2, 1, 1};
      if (g_options.manyCalls == 0) g_options.manyCalls = 20;
    } else if (arg == "--callgrind") {
      g_options.callgrind = true;
    } else if (const char* keep = value("--callgrind")) {
      g_options.callgrind = true;
      g_options.callgrindKeep = keep;
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

// "0,2-3" as a CPU set; false for anything else.
bool parseCpus(const std::string& text, cpu_set_t* set) {
  CPU_ZERO(set);
  std::stringstream list(text);
  std::string part;
  int count = 0;
  while (std::getline(list, part, ',')) {
    int first = -1;
    int last = -1;
    char extra = 0;
    const int got = std::sscanf(part.c_str(), "%d-%d%c", &first, &last, &extra);
    if (got == 1) last = first;
    if ((got != 1 && got != 2) || first < 0 || last < first || last >= CPU_SETSIZE) return false;
    for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, set);
    count += last - first + 1;
  }
  return count > 0;
}

// The program again, under callgrind, as a child whose output is this program's:
// collection starts off and the measured calls switch it on. The directory of the dumps
// goes once callgrind has written its last one, at the child's end.
int runUnderCallgrind(int argc, char** argv) {
  char scratch[] = "/tmp/compare-callgrind-XXXXXX";
  const bool keep = !g_options.callgrindKeep.empty();
  std::error_code failed;
  if (keep) std::filesystem::create_directories(g_options.callgrindKeep, failed);
  const char* dir = keep ? g_options.callgrindKeep.c_str() : ::mkdtemp(scratch);
  if (dir == nullptr || failed) {
    std::fprintf(stderr, "compare_benchmark: no directory for the callgrind dumps\n");
    return 1;
  }
  ::setenv("COMPARE_BENCHMARK_CALLGRIND_DIR", dir, 1);
  ::setenv("COMPARE_BENCHMARK_SELF", g_options.self.c_str(), 1);
  std::vector<std::string> strings = {"/usr/bin/valgrind", "--tool=callgrind", "-q", "--collect-atstart=no",
                                      std::string("--callgrind-out-file=") + dir + "/client.%p", g_options.self};
  for (int i = 1; i < argc; ++i) strings.push_back(argv[i]);
  std::vector<char*> args;
  for (std::string& s : strings) args.push_back(&s[0]);
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(args[0], args.data());
    std::perror("compare_benchmark: cannot run valgrind");
    ::_exit(127);
  }
  int status = 1;
  if (child < 0 || ::waitpid(child, &status, 0) != child) status = 1;
  std::error_code ignored;
  if (!keep) std::filesystem::remove_all(dir, ignored);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The raw peer child: already in its parent's private network.
  if (argc == 2 && std::strcmp(argv[1], "--raw-peer") == 0) return runRawPeer();
  std::string error;
  if (!parseOptions(argc, argv, &error)) {
    std::fprintf(stderr,
                 "compare_benchmark: %s\nusage: %s [--cpus=LIST] [--continuous] [--many-threads[=CALLS]] "
                 "[--only=add,threads,many,echo,tls] [--callgrind[=DIR]] [--smoke]   (docs/benchmarks.md)\n",
                 error.c_str(), argv[0]);
    return 2;
  }
  // The children are this program again (--raw-peer): under valgrind /proc/self/exe would
  // name valgrind's tool, so the path comes along from the first run.
  const char* self = std::getenv("COMPARE_BENCHMARK_SELF");
  if (self != nullptr) {
    g_options.self = self;
  } else {
    std::error_code failed;
    g_options.self = std::filesystem::read_symlink("/proc/self/exe", failed).string();
    if (failed) g_options.self = argv[0];
  }
  if (g_options.callgrind) {
    if (!RUNNING_ON_VALGRIND) return runUnderCallgrind(argc, argv);
    const char* dir = std::getenv("COMPARE_BENCHMARK_CALLGRIND_DIR");
    g_options.callgrindDir = dir ? dir : "";
    ::unsetenv("COMPARE_BENCHMARK_CALLGRIND_DIR");
    ::unsetenv("COMPARE_BENCHMARK_SELF");
    if (g_options.callgrindDir.empty()) {
      std::fprintf(stderr, "compare_benchmark: run --callgrind without valgrind: it starts valgrind itself\n");
      return 2;
    }
  }
  if (!g_options.cpus.empty()) {
    // Set before any thread or child exists: both inherit it.
    cpu_set_t cpus;
    if (!parseCpus(g_options.cpus, &cpus) || ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) {
      std::fprintf(stderr, "compare_benchmark: cannot pin to CPUs %s\n", g_options.cpus.c_str());
      return 2;
    }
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
        status = g_options.callgrind ? runCallgrind(*peers) : runComparison(*peers);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "compare_benchmark: %s\n", e.what());
        status = 1;
      }
    }
  }
  return status;
}
