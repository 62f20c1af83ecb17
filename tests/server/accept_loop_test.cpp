// The accept loop of every server kind against what a peer can exhaust: connection
// threads (the process's or the container's thread limit) and file descriptors. A
// connection that cannot be served is closed at once, one always-written line per
// second reports it with the count of those left out, and the server accepts on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <thrift/transport/TSSLSocket.h>
#include <thrift/transport/TSocket.h>

#include "support/ScopedSigpipeBlock.h"
#include "Client/TransportSecurity.h"
#include "Frame/ThrottledLine.h"
#include "Server/ConnectionThreadFactory.h"
#include "Server/T_Server.h"
#include "support/PrivateNetwork.h"
#include "support/RawTls.h"
#include "support/TestCertificates.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"

namespace {

namespace tr = ZOA::Framework::Remoting::ThriftRpc;
using tr::T_Server;
using zoatest::Fd;

const char* const kServed = "Invalid method name: 'foo'";

struct Kind {
  const char* name;
  char letter;
};
const Kind kKinds[] = {{"tbs_u", 'U'}, {"tbs_w", 'W'}, {"tbs_s", 'S'}};

// A peer whose connection the server must end: it sends one byte (the listening socket
// hands a connection over once it has data) and reads until the server's end. Reads
// give up after a guard time, so that a connection left unserved in the backlog fails
// the test instead of hanging it.
class ClosingPeer {
 public:
  // A socket made before the descriptors run out; the connect needs none.
  ClosingPeer() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval guard{10, 0};
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  // "" when the server ended the connection in order (a read of 0 bytes, nothing
  // received before it), else what happened.
  std::string connectAndSeeItClosed(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return std::string("connect: ") + std::strerror(errno);
    }
    if (::send(m_fd.get(), "\x16", 1, MSG_NOSIGNAL) != 1) return std::string("send: ") + std::strerror(errno);
    char byte = 0;
    const ssize_t n = ::recv(m_fd.get(), &byte, 1, 0);
    if (n == 0) return "";
    if (n > 0) return "the server sent data";
    return errno == EAGAIN ? "the connection was not ended (left unserved)"
                           : std::string("recv: ") + std::strerror(errno);
  }

 private:
  Fd m_fd;
};

// One unknown-method exchange with a server of the kind, over a new connection. The
// reads give up after the guard time, as the closing peer's do.
std::string exchange(char kind, int port) {
  const int guardMs = 10000;
  try {
    if (kind == 'U') {
      auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port);
      socket->setRecvTimeout(guardMs);
      socket->open();
      return zoatest::callUnknownMethod(socket, "foo");
    }
    auto factory = tr::createSSLSocketFactory("client", kind);
    auto socket = factory->createSocket("127.0.0.1", port);
    socket->setRecvTimeout(guardMs);
    socket->open();
    std::string result = zoatest::callUnknownMethod(socket, "foo");
    socket->close();
    return result;
  } catch (const apache::thrift::TException& e) {
    return std::string("not served: ") + e.what();
  }
}

// The counts of left-out lines that the captured copies of an always-written line
// carry, in order: 0 for a copy written whole. Lines of other texts are not counted.
std::vector<uint64_t> writtenCopies(const std::string& line) {
  std::vector<uint64_t> copies;
  for (const std::string& captured : zoatest::traceCapture().lines()) {
    if (captured == line) {
      copies.push_back(0);
      continue;
    }
    if (captured.compare(0, line.size() + 2, line + " (") != 0) continue;
    const uint64_t count = std::strtoull(captured.c_str() + line.size() + 2, nullptr, 10);
    if (captured == line + tr::ThrottledLine::skippedSuffix(count)) copies.push_back(count);
  }
  return copies;
}

// The number of captured lines, from the first'th on, that contain the text.
int linesContaining(const std::string& text, size_t first = 0) {
  const std::vector<std::string> lines = zoatest::traceCapture().lines();
  int n = 0;
  for (size_t i = first; i < lines.size(); ++i) n += lines[i].find(text) != std::string::npos ? 1 : 0;
  return n;
}

// What a throttled line must show after `events` occurrences, the first `burst` of
// which came within `burstSeconds`, and the last one after a pause of more than the
// interval: the first copy whole, at most one copy per started second of the burst,
// and a last copy that counts every occurrence not written.
void expectThrottled(const std::string& line, uint64_t events, uint64_t burst, double burstSeconds) {
  SCOPED_TRACE(line);
  const std::vector<uint64_t> copies = writtenCopies(line);
  ASSERT_GE(copies.size(), 2u) << zoatest::tracedLines();
  EXPECT_EQ(copies.front(), 0u);
  EXPECT_LE(copies.size() - 1, 1 + static_cast<uint64_t>(burstSeconds))
      << "a burst of " << burst << " in " << burstSeconds << " s\n" << zoatest::tracedLines();
  uint64_t accounted = copies.size();
  for (uint64_t count : copies) accounted += count;
  EXPECT_EQ(accounted, events) << zoatest::tracedLines();
  EXPECT_GT(copies.back(), 0u) << "the copy after the pause carries the count";
}

size_t threadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Servers of every kind in a fresh process with trace class "gs" on and the lines
// captured; the certificates of the TLS kinds set up.
class ServersOfEveryKind {
 public:
  ServersOfEveryKind() {
    ::setenv("DEBUG_THRIFTBRIDGE", "gs", 1);
    zoatest::traceCapture();
    const zoatest::TestCertificates& certs = zoatest::TestCertificates::get();
    m_env.set("CertDir", certs.userDir());
    m_env.set("Resource", certs.resourceWithout() + ":" + certs.resourceWith());
    for (const Kind& kind : kKinds) m_servers.push_back(std::make_unique<T_Server>(kind.name, kind.letter));
  }
  ~ServersOfEveryKind() {
    for (auto& server : m_servers) {
      if (server->state() == T_Server::Up) server->stop();
    }
  }
  bool start() {
    for (auto& server : m_servers) {
      if (server->start(0, nullptr) != 0) return false;
    }
    return true;
  }
  T_Server& server(size_t i) { return *m_servers[i]; }

 private:
  zoatest::ScopedEnv m_env;
  std::vector<std::unique_ptr<T_Server>> m_servers;
};

// Regression: when a connection's thread could not be created, Thrift's threaded
// server let the failure out of its loop, which ended for good: the listening socket
// stayed open, peers connected into the backlog and were never served, stop still
// reported a clean end, and the one trace said "server failed to listen to port ...".
TEST(AcceptLoop, AConnectionWithoutAThreadIsClosedAndTheServerAcceptsOn) {
  zoatest::inFreshProcess([] {
    ASSERT_EQ(zoatest::enterPrivateNetwork(), "");
    zoatest::ScopedSigpipeBlock guard;
    ServersOfEveryKind servers;
    ASSERT_TRUE(servers.start());
    const size_t linesOfTheStarts = zoatest::traceCapture().lines().size();
    const uint32_t kBurst = 3;
    std::vector<double> burstSeconds;
    for (size_t i = 0; i < std::size(kKinds); ++i) {
      SCOPED_TRACE(kKinds[i].name);
      T_Server& server = servers.server(i);
      tr::ConnectionThreadFactory::failNextStartsForTesting(kBurst);
      const auto start = std::chrono::steady_clock::now();
      for (uint32_t n = 0; n < kBurst; ++n) {
        EXPECT_EQ(ClosingPeer().connectAndSeeItClosed(server.port()), "") << "peer " << n;
      }
      burstSeconds.push_back(secondsSince(start));
      EXPECT_EQ(exchange(kKinds[i].letter, server.port()), kServed);
    }
    // Past the interval, one more failure on each server writes its line with the count.
    std::this_thread::sleep_for(tr::ThrottledLine::kDefaultIntervalUs * std::chrono::microseconds(1) +
                                std::chrono::milliseconds(100));
    for (size_t i = 0; i < std::size(kKinds); ++i) {
      SCOPED_TRACE(kKinds[i].name);
      T_Server& server = servers.server(i);
      tr::ConnectionThreadFactory::failNextStartsForTesting(1);
      EXPECT_EQ(ClosingPeer().connectAndSeeItClosed(server.port()), "");
      EXPECT_EQ(exchange(kKinds[i].letter, server.port()), kServed);
      EXPECT_EQ(server.state(), T_Server::Up);

      const std::string p = zoatest::pidPrefix();
      expectThrottled(p + "*** T_Server: [" + server.id() +
                          "]: no thread for a new connection (Resource temporarily unavailable),"
                          " connection closed; the server accepts on",
                      kBurst + 1, kBurst, burstSeconds[i]);
      EXPECT_EQ(linesContaining(p + "T_Server: [" + server.id() +
                                "]: state=Up, no thread for a new connection (Resource temporarily"
                                " unavailable), connection closed, accepting again, pid=" +
                                std::to_string(tr::processId())),
                static_cast<int>(kBurst + 1))
          << zoatest::tracedLines();
    }
    // The servers' loops went on: nothing reports an end of one.
    EXPECT_EQ(linesContaining("ThriftServerRunner: [", linesOfTheStarts), 0) << zoatest::tracedLines();
    for (size_t i = 0; i < std::size(kKinds); ++i) EXPECT_EQ(servers.server(i).stop(), 0);
  });
}

// Holds the process at its descriptor limit: lowers the soft limit and takes every
// descriptor left below it; gives all back, limit first, when it goes.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    // Room for the highest descriptor open now and a few more; the holes below are filled.
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    rlimit low = m_saved;
    low.rlim_cur = static_cast<rlim_t>(highest + 8);
    m_lowered = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    for (;;) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      m_taken.push_back(fd);
    }
    m_exhausted = m_lowered && errno == EMFILE;
  }
  ~DescriptorsExhausted() { release(); }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

  bool exhausted() const { return m_exhausted; }
  void release() {
    for (int fd : m_taken) ::close(fd);
    m_taken.clear();
    if (m_lowered) ::setrlimit(RLIMIT_NOFILE, &m_saved);
    m_lowered = false;
  }

 private:
  rlimit m_saved{};
  bool m_lowered = false;
  bool m_exhausted = false;
  std::vector<int> m_taken;
};

// Regression: at the descriptor limit an accept failed and was retried every 250 ms, the
// connection stayed in the backlog unserved for as long as the limit lasted, and Thrift
// reported each retry ("accept() : Too many open files", 920 lines in 230 s). Now the
// server refuses the excess connection with its reserve descriptor (accepts and closes
// it), reports that at most once a second, Thrift's repeats are limited the same way,
// and once descriptors are free again a new peer is served.
TEST(AcceptLoop, AtTheDescriptorLimitTheExcessConnectionIsRefused) {
  zoatest::inFreshProcess([] {
    ASSERT_EQ(zoatest::enterPrivateNetwork(), "");
    zoatest::ScopedSigpipeBlock guard;
    ServersOfEveryKind servers;
    ASSERT_TRUE(servers.start());
    // Each kind served once first: what a first connection sets up in the process (TLS
    // state, sanitizer type checks) must not be met for the first time without descriptors.
    // Then the connection threads of those exchanges are let end: UBSan's type check of
    // an object it has not met (their teardown) needs a descriptor of its own.
    const size_t threadsBefore = threadCount();
    for (size_t i = 0; i < std::size(kKinds); ++i) {
      ASSERT_EQ(exchange(kKinds[i].letter, servers.server(i).port()), kServed);
    }
    for (int i = 0; i < 1000 && threadCount() > threadsBefore; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // hang guard, not timing
    }
    ASSERT_EQ(threadCount(), threadsBefore);
    const uint32_t kBurst = 3;
    std::vector<std::vector<ClosingPeer>> burst(std::size(kKinds));
    std::vector<ClosingPeer> late(std::size(kKinds));
    for (auto& peers : burst) peers.resize(kBurst);
    std::vector<double> burstSeconds;
    const auto firstRefusal = std::chrono::steady_clock::now();
    {
      DescriptorsExhausted limit;
      ASSERT_TRUE(limit.exhausted());
      for (size_t i = 0; i < std::size(kKinds); ++i) {
        SCOPED_TRACE(kKinds[i].name);
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t n = 0; n < kBurst; ++n) {
          EXPECT_EQ(burst[i][n].connectAndSeeItClosed(servers.server(i).port()), "") << "peer " << n;
        }
        burstSeconds.push_back(secondsSince(start));
      }
      std::this_thread::sleep_for(tr::ThrottledLine::kDefaultIntervalUs * std::chrono::microseconds(1) +
                                  std::chrono::milliseconds(100));
      for (size_t i = 0; i < std::size(kKinds); ++i) {
        EXPECT_EQ(late[i].connectAndSeeItClosed(servers.server(i).port()), "") << kKinds[i].name;
      }
    }
    const double limitedSeconds = secondsSince(firstRefusal);
    const std::string p = zoatest::pidPrefix();
    for (size_t i = 0; i < std::size(kKinds); ++i) {
      SCOPED_TRACE(kKinds[i].name);
      T_Server& server = servers.server(i);
      EXPECT_EQ(server.state(), T_Server::Up);
      EXPECT_EQ(exchange(kKinds[i].letter, server.port()), kServed);
      expectThrottled(p + "*** T_Server: [" + server.id() +
                          "]: no descriptor for a new connection, connection refused; the server"
                          " accepts on",
                      kBurst + 1, kBurst, burstSeconds[i]);
      EXPECT_EQ(linesContaining(p + "T_Server: [" + server.id() +
                                "]: state=Up, no descriptor for a new connection, connection"
                                " refused, accepting again, pid=" +
                                std::to_string(tr::processId())),
                static_cast<int>(kBurst + 1))
          << zoatest::tracedLines();
    }
    // Thrift's own line for each failed accept, one kind for all servers: every server's
    // failures came within limitedSeconds, at most one line per started second.
    const std::string thrift = "Thrift: TServerSocket::acceptImpl() ::accept() : Too many open files";
    const std::vector<uint64_t> copies = writtenCopies(thrift);
    EXPECT_GE(copies.size(), 1u) << zoatest::tracedLines();
    EXPECT_LE(copies.size(), 1 + static_cast<size_t>(limitedSeconds)) << zoatest::tracedLines();
    EXPECT_EQ(linesContaining(thrift), static_cast<int>(copies.size())) << zoatest::tracedLines();
    for (size_t i = 0; i < std::size(kKinds); ++i) EXPECT_EQ(servers.server(i).stop(), 0);
  });
}

}  // namespace
