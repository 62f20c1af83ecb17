// zoahost serve as an operator runs it: the figures on SIGUSR1 (standard error and the
// stats file) while a peer's calls run, readiness and stopping told to a service manager
// through NOTIFY_SOCKET, and fixed ports that the references carry, or a start that fails
// when such a port is taken.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BridgeServer.h"
#include "remote/RawPeer.h"
#include "remote/ReferenceText.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"
#include "support/HostProcess.h"
#include "support/ScratchDir.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using Json = nlohmann::json;
using zoatest::HostProcess;
using zoatest::readLines;
using zoatest::ScratchDir;

std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                     static_cast<char>((v >> 16) & 0xff), static_cast<char>(v >> 24)};
}

// A peer of the calculator that a reference text names, speaking the service directly.
struct Peer {
  explicit Peer(const std::string& referenceText) : por(zoatest::porOf(referenceText)), raw(por) {}

  int32_t add(int32_t a, int32_t b) {
    thr::OutArg out;
    raw.client->invoke(out, por, 0, le32(static_cast<uint32_t>(a)) + le32(static_cast<uint32_t>(b)));
    if (out.outVals.size() != 4) return -1;
    uint32_t v = 0;
    std::memcpy(&v, out.outVals.data(), 4);
    return static_cast<int32_t>(v);
  }

  const thr::ZOA_POR por;
  zoatest::RawPeer raw;
};

// A zoahost serving the calculator, ready, with the reference text it wrote.
struct ServedCalculator {
  explicit ServedCalculator(std::vector<std::string> options = {}, const std::vector<std::string>& environment = {})
      : refFile(scratch.file("refs.txt")), host(withExport(std::move(options), refFile), environment) {}

  static std::vector<std::string> withExport(std::vector<std::string> options, const std::string& refFile) {
    options.insert(options.begin(), {"serve", "--export", "calc", "--ref-file", refFile});
    return options;
  }
  // The calculator's reference text once the host is ready; empty, with the test failed,
  // when it is not.
  std::string reference() {
    if (!host.started() || !host.waitForLine("ready")) {
      ADD_FAILURE() << "zoahost did not get ready: " << host.output();
      return std::string();
    }
    const std::vector<std::string> refs = readLines(refFile);
    if (refs.size() != 1) ADD_FAILURE() << host.output();
    return refs.empty() ? std::string() : refs[0];
  }
  // SIGTERM, and the exit status.
  int stop() {
    host.signal(SIGTERM);
    return host.wait();
  }

  ScratchDir scratch;
  const std::string refFile;
  HostProcess host;
};

// The JSON objects among the lines of `output`, in order (the figures lines).
std::vector<Json> figuresLines(const std::string& output) {
  std::vector<Json> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("{\"pid\":", 0) == 0) lines.push_back(Json::parse(line));
  }
  return lines;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A peer that calls add over one connection, again and again, until it is stopped, and
// lets the test wait for calls made after a moment it chooses.
class CallingPeer {
 public:
  explicit CallingPeer(const std::string& referenceText) : m_peer(referenceText) {
    m_peer.raw.client->addReference(m_peer.por);
    m_thread = std::thread([this] {
      while (!m_stop.load()) {
        bool right = false;
        try {
          right = m_peer.add(2, 3) == 5;
        } catch (const std::exception&) {
          // The server went away: the test sees no further calls and fails there.
          std::lock_guard<std::mutex> lock(m_mutex);
          m_broken = true;
          m_changed.notify_all();
          return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wrong += right ? 0 : 1;
        ++m_calls;
        m_changed.notify_all();
      }
    });
  }
  ~CallingPeer() {
    m_stop.store(true);
    m_thread.join();
    try {
      m_peer.raw.client->releaseReference(m_peer.por);
    } catch (const std::exception&) {
      // Reported by the test already: the server is gone.
    }
  }
  uint64_t calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }
  uint64_t wrong() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wrong;
  }
  // Waits until more than `count` calls have been made; the limit guards against a hung
  // server, it is no timing assertion. A call that ended after a moment may have begun
  // before it: waiting beyond the count read then plus one means a whole call since.
  bool waitBeyond(uint64_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_broken || m_calls > count; }) &&
           !m_broken;
  }

 private:
  Peer m_peer;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_calls = 0;
  uint64_t m_wrong = 0;
  bool m_broken = false;
  std::thread m_thread;
};

TEST(ZoaHostOperations, SigusrWritesTheFiguresWhileCallsRun) {
  ZOA_REQUIRE_NETNS();
  ScratchDir statsFolder;
  const std::string statsFile = statsFolder.path() + "/stats.json";
  ServedCalculator served({"--stats-file", statsFile});
  HostProcess& host = served.host;
  const std::string reference = served.reference();
  ASSERT_FALSE(reference.empty());

  std::vector<Json> lines;
  {
    CallingPeer peer(reference);
    uint64_t seen = 0;
    for (size_t asked = 1; asked <= 3; ++asked) {
      ASSERT_TRUE(peer.waitBeyond(seen + 1)) << host.output();
      host.signal(SIGUSR1);
      ASSERT_TRUE(host.waitForLines("{\"pid\":", asked)) << host.output();
      seen = peer.calls();
    }
    lines = figuresLines(host.output());
    EXPECT_EQ(0u, peer.wrong());
  }
  ASSERT_EQ(lines.size(), 3u) << host.output();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json& figures = lines[i];
    EXPECT_EQ(figures["pid"], host.pid());
    EXPECT_EQ(figures["kid"], "0x00000001");
    // Two references: the peer's, and the one serve holds on each export for its run.
    EXPECT_EQ(figures["stubs"]["byInterface"],
              Json::parse(R"([{"interface":"Demo.ICalculator","stubs":1,"references":2}])"))
        << figures.dump();
    // The peer's one connection is being served throughout.
    ASSERT_TRUE(figures["servers"].is_array() && figures["servers"].size() == 2u) << figures.dump();
    EXPECT_EQ(figures["servers"][0]["name"], "tbs_u");
    EXPECT_EQ(figures["servers"][0]["port"], zoatest::porOf(reference).serverInfo.ep.port);
    EXPECT_EQ(figures["servers"][0]["state"], "Up");
    EXPECT_EQ(figures["servers"][0]["connections"], 1) << figures.dump();
    EXPECT_EQ(figures["servers"][1]["name"], "tbs_w");
    EXPECT_EQ(figures["failuresIn"]["stubNotFound"], 0);
    if (i > 0) {
      EXPECT_GT(figures["calls"]["in"].get<uint64_t>(), lines[i - 1]["calls"]["in"].get<uint64_t>())
          << "calls were made between the signals";
    }
  }
  // The file holds the last line, whole.
  EXPECT_EQ(Json::parse(fileText(statsFile)), lines.back());
  EXPECT_EQ(fileText(statsFile).back(), '\n');

  EXPECT_EQ(0, served.stop()) << host.output();
}

TEST(ZoaHostOperations, FiguresCountWhatAPeerGotWrong) {
  ZOA_REQUIRE_NETNS();
  ServedCalculator served;
  HostProcess& host = served.host;
  const std::string reference = served.reference();
  ASSERT_FALSE(reference.empty());
  {
    Peer peer(reference);
    thr::ZOA_POR unknown = peer.por;
    unknown.reference = "0000000000000001";
    EXPECT_THROW(peer.raw.client->addReference(unknown), thr::ThrException);
    thr::OutArg raised;
    peer.raw.client->invoke(raised, peer.por, 1, le32(7) + le32(0));  // divide by 0
    EXPECT_EQ(raised.error, 1);
  }
  host.signal(SIGUSR1);
  ASSERT_TRUE(host.waitForLines("{\"pid\":", 1)) << host.output();
  const Json figures = figuresLines(host.output()).at(0);
  EXPECT_EQ(figures["failuresIn"]["stubNotFound"], 1) << figures.dump();
  EXPECT_EQ(figures["calls"]["raisedIn"], 1) << figures.dump();
  EXPECT_EQ(0, served.stop()) << host.output();
}

// The service manager's side of the notify socket: a datagram socket that receives the
// states and the sender's credentials.
class NotifySocket {
 public:
  // An abstract name when `path` begins with '@', else a file system path.
  explicit NotifySocket(const std::string& path) : m_name(path) {
    m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path[0] == '@') address.sun_path[0] = '\0';
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '@' ? 0 : 1));
    const int on = 1;
    m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
           ::setsockopt(m_fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
  }
  ~NotifySocket() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_name[0] == '/') ::unlink(m_name.c_str());
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  bool ok() const { return m_ok; }

  // The next datagram and its sender's process id; empty when none came within the
  // limit (a guard against a hung child, no timing assertion).
  std::string receive(pid_t* sender) {
    pollfd wait{m_fd, POLLIN, 0};
    if (::poll(&wait, 1, 60000) != 1) return std::string();
    char data[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    iovec vector{data, sizeof data};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(m_fd, &message, 0);
    if (n < 0) return std::string();
    *sender = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        *sender = credentials.pid;
      }
    }
    return std::string(data, static_cast<size_t>(n));
  }

 private:
  std::string m_name;
  int m_fd = -1;
  bool m_ok = false;
};

TEST(ZoaHostOperations, TheServiceManagerIsToldReadyAndStopping) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  for (const std::string& name : {"@zoahost-notify-" + std::to_string(::getpid()), scratch.path() + "/notify"}) {
    SCOPED_TRACE(name);
    NotifySocket manager(name);
    ASSERT_TRUE(manager.ok()) << std::strerror(errno);
    ServedCalculator served({}, {"NOTIFY_SOCKET=" + name});
    HostProcess& host = served.host;
    ASSERT_TRUE(host.started());
    pid_t sender = 0;
    EXPECT_EQ(manager.receive(&sender), "READY=1") << host.output();
    EXPECT_EQ(sender, host.pid()) << "the main process tells it";
    // Ready means serving: the references are written and their server answers.
    const std::vector<std::string> refs = readLines(served.refFile);
    ASSERT_EQ(refs.size(), 1u) << host.output();
    {
      Peer peer(refs[0]);
      peer.raw.client->addReference(peer.por);
      EXPECT_EQ(peer.add(2, 3), 5);
      peer.raw.client->releaseReference(peer.por);
    }
    host.signal(SIGTERM);
    EXPECT_EQ(manager.receive(&sender), "STOPPING=1") << host.output();
    EXPECT_EQ(0, host.wait()) << host.output();
  }
}

TEST(ZoaHostOperations, ANotifySocketThatCannotBeReachedIsReportedAndServingGoesOn) {
  ZOA_REQUIRE_NETNS();
  ScratchDir scratch;
  for (const std::string& name : {std::string("relative/notify"), scratch.path() + "/nobody-listens"}) {
    SCOPED_TRACE(name);
    HostProcess host({"serve", "--export", "calc"}, {"NOTIFY_SOCKET=" + name});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(host.waitForLine("ready")) << host.output();
    ASSERT_TRUE(host.waitForLines("zoahost: ", 1)) << host.output();
    host.signal(SIGTERM);
    EXPECT_EQ(0, host.wait()) << host.output();
    EXPECT_EQ(2u, host.countLines("zoahost: ")) << "READY=1 and STOPPING=1 each reported: " << host.output();
  }
}

// Below the kernel's ephemeral range, as the docs recommend for fixed ports.
constexpr int kFixedUnsecure = 7311;
constexpr int kFixedKwe = 7312;

TEST(ZoaHostOperations, FixedPortsAreInTheReferencesAndPeersFollowThem) {
  ZOA_REQUIRE_NETNS();
  ServedCalculator served({}, {"TbServerPortU=" + std::to_string(kFixedUnsecure), "TbServerPortW=" + std::to_string(kFixedKwe)});
  HostProcess& host = served.host;
  const std::string reference = served.reference();
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(1u, host.countLines("listening on port " + std::to_string(kFixedUnsecure) + " (tbs_u)")) << host.output();
  EXPECT_EQ(1u, host.countLines("listening on port " + std::to_string(kFixedKwe) + " (tbs_w)")) << host.output();
  EXPECT_EQ(zoatest::porOf(reference).serverInfo.ep.port, kFixedUnsecure);
  {
    Peer peer(reference);
    peer.raw.client->addReference(peer.por);
    EXPECT_EQ(peer.add(40, 2), 42);
    peer.raw.client->releaseReference(peer.por);
  }
  EXPECT_EQ(0, served.stop()) << host.output();
}

TEST(ZoaHostOperations, ATakenFixedPortFailsTheStartWithTheFailureLines) {
  ZOA_REQUIRE_NETNS();
  zoatest::PortBlocker taken(kFixedUnsecure);
  ASSERT_TRUE(taken.ok());
  HostProcess host({"serve", "--export", "calc"}, {"TbServerPortU=" + std::to_string(kFixedUnsecure)});
  ASSERT_TRUE(host.started());
  EXPECT_EQ(1, host.wait()) << host.output();
  const std::string out = host.output();
  for (const std::string& line :
       {"*** T_Server::start: server tbs_u failed to listen to port " + std::to_string(kFixedUnsecure) +
            " set by TbServerPortU; no other port is tried, pid=",
        std::string("ThriftServerUtil::startServer: failed to start unsecure transport"),
        std::string("ThriftRpcBridge: initialization failed, could not start thrift bridge server")}) {
    EXPECT_NE(std::string::npos, out.find(line)) << line << "\n" << out;
  }
  EXPECT_EQ(std::string::npos, out.find("listening on port")) << out;
}

}  // namespace
