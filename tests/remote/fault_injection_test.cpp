// Faults injected between real processes while several threads call through proxies: a
// peer killed before, during and after calls, a peer stopped and continued, a peer
// killed and restarted on the same port, a connection cut in the middle of a reply by a
// relay, and a peer that accepts and never answers. For each: every caller gets the
// exception record and the call handle's failure lines (or, where calls block by
// design, blocks until the fault ends and then completes); the next call to a live peer
// works on the connection it had; the host's event 3 for the faulty kernel leaves no
// connection to it; and the test process's objects, host blocks, descriptors and
// threads are back at their start values. Each test adds its row to the fault table of
// docs/reliability.md (tools/fault_table.sh).
//
// The opt-in bounds each have a fault of their own, run with the setting on and off: a
// servant that blocks (the call deadline), connections that bring no whole request (the
// servers' idle time-out, which also closes the test process's idle pooled connection),
// more connections than a server's cap, keepalive on the connections' two ends, and a
// stop while servants are blocked (the stop time-out). A setting of the test process's
// own bridge is read when the library loads, so those tests run in a fresh copy of the
// program whose environment has it.
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "remote/CallingThreads.h"
#include "remote/EchoInterface.h"
#include "remote/FailureLines.h"
#include "remote/FaultTable.h"
#include "remote/ProcessAccounts.h"
#include "remote/ProcessFigures.h"
#include "remote/RaisedException.h"
#include "remote/ReferenceText.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDir.h"
#include "support/SilentPeer.h"
#include "support/TcpRelay.h"

namespace {

using namespace zoatest;

constexpr int32_t kCallers = 4;
constexpr int32_t kKernelGoneEvent = 3;

// The established sockets of this network namespace whose local port is `port` and
// whose receive queue holds unread bytes: requests that reached a peer's host but that
// the peer has not read.
size_t unreadRequestsAt(int32_t port) {
  size_t n = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      const size_t colon = local.rfind(':');
      const size_t queueColon = queues.find(':');
      if (colon == std::string::npos || queueColon == std::string::npos || state != "01") continue;
      const long localPort = std::stol(local.substr(colon + 1), nullptr, 16);
      const unsigned long unread = std::stoul(queues.substr(queueColon + 1), nullptr, 16);
      n += localPort == port && unread > 0 ? 1 : 0;
    }
  }
  return n;
}

// Waits until `count` requests wait unread at `port` (the limit guards against calls
// that never arrive, it is no timing assertion).
bool waitForUnreadRequests(int32_t port, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (unreadRequestsAt(port) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits until every thread of process `pid` is stopped by a signal: a stop signal is
// only queued when kill() returns. The limit guards against a stop that never comes.
bool waitUntilStopped(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    bool all = true;
    size_t seen = 0;
    if (DIR* dir = ::opendir(tasks.c_str())) {
      while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + e->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        // The state follows the command name in parentheses; a thread gone meanwhile
        // reads as empty and does not count.
        if (close == std::string::npos || close + 2 >= text.size()) continue;
        ++seen;
        all = all && text[close + 2] == 'T';
      }
      ::closedir(dir);
    }
    if (all && seen > 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// The connections of the test process to the server of `por` opened and closed in
// `lines`: one "init ok" line per connection made, one "closing: " line per connection
// closed.
int64_t connectionsLeftTo(const std::vector<std::string>& lines, const thr::ZOA_POR& por) {
  const int64_t opened = static_cast<int64_t>(countEqual(lines, connectedLine(por)));
  const int64_t closed = static_cast<int64_t>(countContaining(
      lines, "closing: [" + por.serverInfo.ep.addr + ":" + std::to_string(por.serverInfo.ep.port) + "."));
  return opened - closed;
}

// Every caller saw the record of a call whose peer could not be used.
void expectAllUnreachable(const std::vector<CallOutcome>& outcomes, int32_t first, const std::string& what) {
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(first + static_cast<int32_t>(i) + 1000, outcomes[i].back) << what << ", caller " << i;
    expectPeerUnreachable(outcomes[i].raised, what + ", caller " + std::to_string(i));
  }
}
void expectAllAnswered(const std::vector<CallOutcome>& outcomes, int32_t first, const std::string& what) {
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(first + static_cast<int32_t>(i), outcomes[i].back) << what << ", caller " << i;
    EXPECT_FALSE(outcomes[i].raised.raised) << what << ", caller " << i << ": " << outcomes[i].raised;
  }
}

// The invocations that ended in the handle's failure lines, by kind.
std::string failureKinds(const std::vector<std::string>& lines) {
  const size_t transport = countStartingWith(lines, "*** RpcProxyPtr::invoke, caught thrift transport exception");
  const size_t bridgeError = countStartingWith(lines, "*** RpcProxyPtr::invoke, caught thrift bridge exception");
  return std::to_string(transport) + " transport, " + std::to_string(bridgeError) + " bridge";
}

// The same for failed calls whose split depends on timing: how many callers borrowed a
// connection that the fault broke before the pool closed it. The table shows the range
// every run holds to, and each run is checked against it.
std::string failureSplit(const std::vector<std::string>& lines, size_t calls, size_t minTransport,
                         size_t maxTransport) {
  const size_t transport = countStartingWith(lines, "*** RpcProxyPtr::invoke, caught thrift transport exception");
  const size_t bridgeError = countStartingWith(lines, "*** RpcProxyPtr::invoke, caught thrift bridge exception");
  EXPECT_EQ(calls, transport + bridgeError) << "one failure line per failed call";
  EXPECT_LE(minTransport, transport);
  EXPECT_GE(maxTransport, transport);
  return "one per call, " + std::to_string(minTransport) + " to " + std::to_string(maxTransport) +
         " transport, the others bridge";
}

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ("", bridge.failure());
    // The peers of earlier tests have gone: the host's event for each of their kernels
    // closes the idle connections the pool kept to them. Left open, they add up beyond the
    // pool's limit, and once idle for long enough, releases in this test would trim them
    // while its figures are taken.
    for (uint32_t kernel = ServingHost::kFirstKernelId; kernel < live.kernelId(); ++kernel) {
      EXPECT_EQ(0, bridge.kernelEvent(kKernelGoneEvent, static_cast<int32_t>(kernel)));
    }
    ASSERT_TRUE(live.ready()) << live.output();
    liveEcho = bridge.proxy(kEchoInterface, live.reference(0));
    ASSERT_TRUE(liveEcho);
    expectLiveCallWorks();  // the live peer's connection is idle in the pool from now on
    start = ProcessFigures::now(bridge);
    startMark = bridge.traceMark();
  }

  void expectLiveCallWorks() {
    RaisedException raised;
    EXPECT_EQ(41, echoCall(liveEcho, kPass, 41, &raised));
    EXPECT_FALSE(raised.raised) << raised;
  }

  std::vector<std::string> echoArgs(bool blocking = false) {
    std::vector<std::string> args{"--types", types, "--export", kEchoExport};
    if (blocking) args.insert(args.end(), {"--block", kHangMethod});
    return args;
  }

  // The end of every fault, once its peers, relays and callers are gone and its proxies
  // released: the live peer still answers on the connection it had, the host's event 3
  // for each faulty kernel leaves no connection to the servers of `servers`, and the
  // figures are back at their start. The row goes to the fault table.
  void finish(FaultRow row, const std::vector<uint32_t>& kernels, const std::vector<thr::ZOA_POR>& servers) {
    expectLiveCallWorks();
    std::vector<std::string> lines = bridge.traceLinesSince(startMark);
    EXPECT_EQ(0u, countEqual(lines, connectedLine(porOf(live.reference(0))))) << "the live peer reconnected";
    for (uint32_t kernel : kernels) EXPECT_EQ(0, bridge.kernelEvent(kKernelGoneEvent, static_cast<int32_t>(kernel)));
    lines = bridge.traceLinesSince(startMark);
    for (const thr::ZOA_POR& por : servers) {
      EXPECT_EQ(0, connectionsLeftTo(lines, por)) << thr::ThriftServerUtil::porToString(por);
    }
    ProcessFigures last;
    EXPECT_TRUE(ProcessFigures::waitFor(bridge, start, &last)) << last.since(start);
    row.figures = last.since(start);
    recordFaultRow(row);
    EXPECT_TRUE(documentShowsRow(row)) << "docs/reliability.md's fault table lacks this row (tools/fault_table.sh "
                                          "writes the table):\n"
                                       << faultTableLine(row);
  }

  RemoteBridge& bridge = RemoteBridge::instance();
  ScratchDir scratch;
  const std::string types = echoTypesFile(scratch);
  ServingHost live{echoArgs()};
  ZOA::Component::ObjectRef liveEcho;
  ProcessFigures start;
  size_t startMark = 0;
};

TEST_F(FaultInjection, PeerKilledBeforeCalls) {
  auto peer = std::make_unique<ServingHost>(echoArgs());
  ASSERT_TRUE(peer->ready()) << peer->output();
  const uint32_t kernel = peer->kernelId();
  const thr::ZOA_POR por = porOf(peer->reference(0));
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer->reference(0));
  ASSERT_TRUE(echo);
  expectAllAnswered(CallingThreads(echo, kPass, kCallers, 10).join(), 10, "before the kill");

  peer->process().kill();
  const size_t mark = bridge.traceMark();
  expectAllUnreachable(CallingThreads(echo, kPass, kCallers, 20).join(), 20, "after the kill");
  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  EXPECT_EQ(static_cast<size_t>(kCallers), countStartingWith(lines, "invoke: "));
  // A borrower that takes a connection the kill broke fails in its call; one that finds it
  // idle for a second or more finds it closed before it sends (the pool's check) and
  // connects anew, refused: how many do depends on the timing.
  const std::string kinds = failureSplit(lines, kCallers, 0, kCallers);
  if (countStartingWith(lines, "*** RpcProxyPtr::invoke, caught thrift transport exception") > 0) {
    expectTransportFailureLines(lines);
  }

  // Once the broken connections are gone, every call tries one connect and is refused.
  const size_t retryMark = bridge.traceMark();
  RaisedException raised;
  EXPECT_EQ(1030, echoCall(echo, kPass, 30, &raised));
  expectPeerUnreachable(raised, "the next call");
  expectBridgeFailureLines(bridge.traceLinesSince(retryMark), 2026001002, "could not connect to [" + poolKey(por) + "]");
  echo.reset();
  peer.reset();
  finish({"1", "SIGKILL of the peer between calls, " + std::to_string(kCallers) + " callers at once",
          "every caller: record 2026000000 \"server might have died\", out value untouched; handle lines: " + kinds +
              " (2026001002 once the broken connections were closed)",
          "next call to the dead peer: one connect, refused, 2026001002 \"could not connect to [...]\"; live "
          "peer answers on its old connection",
          "", "killed: its stub for the proxy's reference went with it"},
         {kernel}, {por});
}

TEST_F(FaultInjection, PeerKilledDuringCalls) {
  auto peer = std::make_unique<ServingHost>(echoArgs(true));
  ASSERT_TRUE(peer->ready()) << peer->output();
  const uint32_t kernel = peer->kernelId();
  const thr::ZOA_POR por = porOf(peer->reference(0));
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer->reference(0));
  ASSERT_TRUE(echo);
  const size_t mark = bridge.traceMark();
  {
    CallingThreads callers(echo, kHang, kCallers, 50);
    const bool inside = peer->process().waitForLines("blocked in hang", kCallers);
    EXPECT_EQ(0, callers.finished()) << "a call to a hanging servant came back";
    peer->process().kill();  // also unblocks the callers when the calls never got inside
    ASSERT_TRUE(inside) << peer->output();
    expectAllUnreachable(callers.join(), 50, "killed during the calls");
  }
  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  EXPECT_EQ(static_cast<size_t>(kCallers),
            countStartingWith(lines, "*** RpcProxyPtr::invoke, caught thrift transport exception"));
  expectTransportFailureLines(lines);
  echo.reset();
  peer.reset();
  finish({"2", "SIGKILL of the peer while " + std::to_string(kCallers) + " calls are inside its servant",
          "every caller: record 2026000000 \"server might have died\"; handle lines: " + failureKinds(lines),
          "the proxy's release fails (traced only); live peer answers on its old connection", "",
          "killed: its stub and the " + std::to_string(kCallers) + " blocked connection threads went with it"},
         {kernel}, {por});
}

TEST_F(FaultInjection, PeerKilledAfterACall) {
  auto peer = std::make_unique<ServingHost>(echoArgs());
  ASSERT_TRUE(peer->ready()) << peer->output();
  const uint32_t kernel = peer->kernelId();
  const thr::ZOA_POR por = porOf(peer->reference(0));
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer->reference(0));
  ASSERT_TRUE(echo);
  expectAllAnswered(CallingThreads(echo, kPass, kCallers, 60).join(), 60, "the calls");
  peer->process().kill();

  // The last reference goes after the peer: its release cannot be delivered, which the
  // holder does not see, and the proxy is gone all the same.
  const size_t mark = bridge.traceMark();
  const int32_t objects = bridge.objectCount();
  echo.reset();
  EXPECT_EQ(objects - 1, bridge.objectCount());
  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  EXPECT_EQ(1u, countStartingWith(lines, "*** RpcProxyPtr::releaseReference, caught thrift transport exception"));
  EXPECT_TRUE(contains(lines, "s====( closeConnectionsToRemoteKernel kid=" + std::to_string(kernel) +
                                  " )===========================")) << kernel;
  peer.reset();
  finish({"3", "SIGKILL of the peer after " + std::to_string(kCallers) + " calls, before the proxy is released",
          "the holder sees nothing: the release's transport failure is traced (\"*** RpcProxyPtr::releaseReference, "
          "caught thrift transport exception\") and the proxy is destroyed",
          "the failure closes the idle connections to that kernel; live peer answers on its old connection", "",
          "killed: the reference the release could not give back went with it"},
         {kernel}, {por});
}

// Calls to a stopped peer block, with no time-out, and complete once it continues;
// calls to other peers go on meanwhile.
TEST_F(FaultInjection, PeerStoppedAndContinued) {
  auto host = std::make_unique<ServingHost>(echoArgs());
  ServingHost& peer = *host;
  ASSERT_TRUE(peer.ready()) << peer.output();
  const uint32_t kernel = peer.kernelId();
  const thr::ZOA_POR por = porOf(peer.reference(0));
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer.reference(0));
  ASSERT_TRUE(echo);
  expectAllAnswered(CallingThreads(echo, kPass, 1, 70).join(), 70, "before the stop");

  peer.process().signal(SIGSTOP);
  ASSERT_TRUE(waitUntilStopped(peer.process().pid()));
  size_t unread = 0;
  {
    CallingThreads callers(echo, kPass, kCallers, 80);
    // Each call's request has reached the stopped peer's socket (the first on the
    // connection it accepted before the stop, the others on connections the network
    // stack accepted for it) and waits there unread.
    const bool arrived = waitForUnreadRequests(por.serverInfo.ep.port, kCallers);
    unread = unreadRequestsAt(por.serverInfo.ep.port);
    expectLiveCallWorks();
    EXPECT_EQ(0, callers.finished()) << "a call to a stopped peer came back";
    peer.process().signal(SIGCONT);
    expectAllAnswered(callers.join(), 80, "after SIGCONT");
    ASSERT_TRUE(arrived) << unread;
  }
  ASSERT_TRUE(peer.waitForReceived("invoke", 1 + kCallers)) << peer.output();
  echo.reset();
  ASSERT_TRUE(peer.waitForReceived("releaseReference", 1)) << peer.output();
  const StopAccounts accounts = peer.stop();
  EXPECT_EQ(accounts.objectCountBefore, accounts.objectCount) << peer.output();
  EXPECT_EQ(accounts.liveBlocksBefore, accounts.liveBlocks) << peer.output();
  host.reset();
  finish({"4", "SIGSTOP of the peer while " + std::to_string(kCallers) + " callers call it, then SIGCONT",
          "every call blocks (" + std::to_string(unread) +
              " requests unread in the stopped peer's sockets, no caller back), then completes with its value, "
              "no record",
          "a call to another peer during the stop answers at once; the peer's own calls go on",
          "", "stopped cleanly: objectCount " + std::to_string(accounts.objectCount) + " (before exports " +
                  std::to_string(accounts.objectCountBefore) + "), live blocks " +
                  std::to_string(accounts.liveBlocks) + " (" + std::to_string(accounts.liveBlocksBefore) + ")"},
         {kernel}, {por});
}

// A peer killed and started again by its kernel on the same port: its new start stamp
// makes the earlier run's references unusable, the new run's references work.
TEST_F(FaultInjection, PeerKilledAndRestartedOnTheSamePort) {
  auto first = std::make_unique<ServingHost>(echoArgs());
  ASSERT_TRUE(first->ready()) << first->output();
  const uint32_t kernel = first->kernelId();
  const std::string oldReference = first->reference(0);
  const thr::ZOA_POR oldPor = porOf(oldReference);
  ZOA::Component::ObjectRef oldEcho = bridge.proxy(kEchoInterface, oldReference);
  ASSERT_TRUE(oldEcho);
  expectAllAnswered(CallingThreads(oldEcho, kPass, kCallers, 90).join(), 90, "the first run");
  first.reset();  // SIGKILL

  auto host = std::make_unique<ServingHost>(echoArgs(), std::vector<std::string>{}, kernel);
  ServingHost& restarted = *host;
  ASSERT_TRUE(restarted.ready()) << restarted.output();
  const thr::ZOA_POR newPor = porOf(restarted.reference(0));
  ASSERT_EQ(oldPor.serverInfo.ep.port, newPor.serverInfo.ep.port) << "the restarted peer took another port";
  ASSERT_NE(oldPor.serverInfo.attributes.at("sst"), newPor.serverInfo.attributes.at("sst"));

  const size_t mark = bridge.traceMark();
  expectAllUnreachable(CallingThreads(oldEcho, kPass, kCallers, 100).join(), 100, "the earlier run's reference");
  // Whatever reaches the new run with the earlier stamp is refused there.
  RaisedException raised;
  EXPECT_EQ(1110, echoCall(oldEcho, kPass, 110, &raised));
  expectPeerUnreachable(raised, "the earlier run's reference, again");
  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  expectBridgeFailureLines(lines, 2026002001, "ThriftServerUtil::lookupProxy( proxy " + stubKey(oldPor) + " not found");
  // The callers that borrowed a connection of the earlier run find it broken, unless the
  // pool's check of a connection idle for a second found it closed first; the last call,
  // and any caller after the pool closed them, reaches the
  // new run.
  const std::string kinds = failureSplit(lines, kCallers + 1, 0, kCallers);

  const size_t beforeNew = bridge.traceMark();
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, restarted.reference(0));
  ASSERT_TRUE(echo);
  expectAllAnswered(CallingThreads(echo, kPass, kCallers, 120).join(), 120, "the new run");
  EXPECT_LE(1u, countEqual(bridge.traceLinesSince(beforeNew), connectedLine(newPor))) << "a new pool for the new stamp";
  oldEcho.reset();
  echo.reset();
  ASSERT_TRUE(restarted.waitForReceived("releaseReference", 2)) << restarted.output();
  const StopAccounts accounts = restarted.stop();
  EXPECT_EQ(accounts.objectCountBefore, accounts.objectCount) << restarted.output();
  EXPECT_EQ(accounts.liveBlocksBefore, accounts.liveBlocks) << restarted.output();
  host.reset();
  finish({"5", "SIGKILL of the peer, restarted by its kernel on the same port (new \"sst\")",
          "calls on the earlier run's reference: record 2026000000 \"server might have died\"; handle lines: " +
              kinds + ", the bridge ones 2026002001 \"ThriftServerUtil::lookupProxy( proxy ... not found\" from the "
              "new run",
          "the new run's reference works at once, on a new pool; live peer answers on its old connection", "",
          "new run stopped cleanly: objectCount " + std::to_string(accounts.objectCount) + " (before exports " +
              std::to_string(accounts.objectCountBefore) + "), live blocks " + std::to_string(accounts.liveBlocks) +
              " (" + std::to_string(accounts.liveBlocksBefore) + "); the first run was killed with its stub"},
         {kernel}, {oldPor, newPor});
}

// A connection that ends in the middle of a reply: the relay lets the reply's first bytes
// through and then ends the caller's connection.
struct ReplyCut {
  const char* name;
  size_t bytes;  // of the reply that reach the caller
  TcpRelay::Cut how;
};
// The reply to a call of "pass": the message header (version and type, 4 bytes; the name
// "invoke" with its length, 10; the sequence number, 4) and then the result.
const ReplyCut kReplyCuts[] = {
    {"NoByteOfTheReply", 0, TcpRelay::Cut::kClose},
    {"InsideTheMessageHeader", 9, TcpRelay::Cut::kClose},
    {"InsideTheResultReset", 24, TcpRelay::Cut::kReset},
};

// ctest shows the case by its name, not by its bytes.
void PrintTo(const ReplyCut& cut, std::ostream* out) { *out << cut.name; }

class ConnectionCutInAReply : public FaultInjection, public ::testing::WithParamInterface<ReplyCut> {};

TEST_P(ConnectionCutInAReply, EndsTheCallInTheRecord) {
  const ReplyCut& cut = GetParam();
  auto host = std::make_unique<ServingHost>(echoArgs());
  ServingHost& peer = *host;
  ASSERT_TRUE(peer.ready()) << peer.output();
  const uint32_t kernel = peer.kernelId();
  const thr::ZOA_POR direct = porOf(peer.reference(0));
  auto relayHolder = std::make_unique<TcpRelay>(direct.serverInfo.ep.addr, direct.serverInfo.ep.port);
  TcpRelay& relay = *relayHolder;
  ASSERT_NE(0, relay.port());
  // Only the endpoint the caller connects to changes: the peer finds the object's key
  // under its own port.
  thr::ZOA_POR relayed = direct;
  relayed.serverInfo.ep.addr = "127.0.0.1";
  relayed.serverInfo.ep.port = relay.port();
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, withPor(peer.reference(0), relayed));
  ASSERT_TRUE(echo);
  expectAllAnswered(CallingThreads(echo, kPass, 1, 130).join(), 130, "through the relay");

  const size_t mark = bridge.traceMark();
  relay.cutReplyAfter(cut.bytes, cut.how);
  RaisedException raised;
  EXPECT_EQ(1140, echoCall(echo, kPass, 140, &raised));
  expectPeerUnreachable(raised, cut.name);
  ASSERT_TRUE(relay.waitForCut());
  EXPECT_LT(0u, relay.withheldBytes()) << "the reply was not cut short";
  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  expectTransportFailureLines(lines);
  const std::string caught = lineStartingWith(lines, "*** RpcProxyPtr::invoke, caught thrift transport exception");
  // The call ran in the peer: only its reply was lost.
  ASSERT_TRUE(peer.waitForReceived("invoke", 2)) << peer.output();

  // The failure closed the broken connection; the next call connects anew and works.
  expectAllAnswered(CallingThreads(echo, kPass, kCallers, 150).join(), 150, "after the cut");
  EXPECT_LE(2u, relay.acceptedConnections());
  echo.reset();
  ASSERT_TRUE(peer.waitForReceived("releaseReference", 1)) << peer.output();
  const StopAccounts accounts = peer.stop();
  EXPECT_EQ(accounts.objectCountBefore, accounts.objectCount) << peer.output();
  EXPECT_EQ(accounts.liveBlocksBefore, accounts.liveBlocks) << peer.output();
  const std::string how = cut.how == TcpRelay::Cut::kReset ? "RST" : "FIN";
  relayHolder.reset();
  host.reset();
  finish({std::string("6-") + std::to_string(cut.bytes),
          "connection cut by a relay after " + std::to_string(cut.bytes) + " bytes of a reply (" + how + ")",
          "record 2026000000 \"server might have died\"; handle line \"" +
              caught.substr(0, caught.find(", remote kernel")) + ", remote kernel has exited, errText=" +
              caught.substr(caught.find("errText=") + 8) + "\"; the call ran in the peer",
          "the broken connection is closed; the next calls connect anew and answer", "",
          "alive, stopped cleanly: objectCount " + std::to_string(accounts.objectCount) + " (before exports " +
              std::to_string(accounts.objectCountBefore) + "), live blocks " + std::to_string(accounts.liveBlocks) +
              " (" + std::to_string(accounts.liveBlocksBefore) + ")"},
         {kernel}, {relayed});
}

INSTANTIATE_TEST_SUITE_P(Cuts, ConnectionCutInAReply, ::testing::ValuesIn(kReplyCuts),
                         [](const ::testing::TestParamInfo<ReplyCut>& cutInfo) { return std::string(cutInfo.param.name); });

// A peer that accepts and never answers: every service call to it blocks (there are no
// time-outs) until the connection ends; then it fails like a call to a dead peer.
TEST_F(FaultInjection, PeerThatAcceptsAndNeverAnswers) {
  auto listener = std::make_unique<SilentPeer>();
  SilentPeer& silent = *listener;
  ASSERT_NE(0, silent.port());
  thr::ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = silent.port();
  por.serverInfo.attributes = {{"kid", "0x000000cd"}, {"name", "tbs_u"}, {"pid", "00001"},
                               {"sec", "U"},          {"sst", "000000000001"}};
  por.reference = "00000000DEADBEEF";
  const std::string reference = "1 1__Thrift__" + thr::ThriftServerUtil::porToString(por);

  // Runs `step` on a thread of its own, sees it block once its request has reached the
  // peer, hangs up and waits for it.
  size_t calls = 0;
  auto blockedUntilHangUp = [&](const std::function<void()>& step, const std::string& what) {
    std::atomic<bool> done{false};
    std::thread caller([&] {
      step();
      done = true;
    });
    const bool arrived = silent.waitForRequests(++calls);
    EXPECT_FALSE(done.load()) << what << " came back from a peer that never answers";
    silent.hangUp();
    caller.join();
    EXPECT_TRUE(arrived) << what;
  };

  const size_t mark = bridge.traceMark();
  ZOA::Component::ObjectRef echo;
  blockedUntilHangUp([&] { echo = bridge.proxy(kEchoInterface, reference); }, "the proxy's addReference");
  ASSERT_TRUE(echo) << "the proxy is built although its reference could not be taken";
  RaisedException raised;
  int32_t back = 0;
  blockedUntilHangUp([&] { back = echoCall(echo, kPass, 160, &raised); }, "the call");
  EXPECT_EQ(1160, back);
  expectPeerUnreachable(raised, "the hung-up call");
  blockedUntilHangUp([&] { echo.reset(); }, "the proxy's releaseReference");
  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  expectTransportFailureLines(lines);
  for (const char* operation : {"addReference", "invoke", "releaseReference"}) {
    EXPECT_EQ(1u, countStartingWith(lines, std::string("*** RpcProxyPtr::") + operation +
                                               ", caught thrift transport exception"))
        << operation;
  }
  const std::string caught = lineStartingWith(lines, "*** RpcProxyPtr::invoke, caught thrift transport exception");
  const size_t bytesRead = silent.bytesReceived();
  listener.reset();
  finish({"7", "a peer that accepts and reads but never answers; the test hangs up after each request",
          "addReference, the call and releaseReference each block until the hang-up; then the call's record is "
          "2026000000 \"server might have died\" with \"" + caught.substr(0, caught.find(", remote kernel")) +
              ", remote kernel has exited, errText=" + caught.substr(caught.find("errText=") + 8) +
              "\", the reference calls are traced only",
          "each next call connects anew (the failure closed the connection); live peer answers on its old "
          "connection",
          "", "a listener of the test: " + std::to_string(bytesRead) + " bytes read, nothing held"},
         {0xcd}, {por});
}

// The established TCP sockets of this network namespace with `port` at one end: both
// ends of a connection between two processes of the namespace appear.
struct TcpSocket {
  int32_t localPort = 0;
  int32_t remotePort = 0;
  std::string state;  // "01" established, "08" close-wait
  std::string timer;  // "00" none, "02" keepalive
};
std::vector<TcpSocket> socketsAt(int32_t port) {
  std::vector<TcpSocket> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer;
      fields >> slot >> local >> remote >> state >> queues >> timer;
      const size_t localColon = local.rfind(':');
      const size_t remoteColon = remote.rfind(':');
      if (localColon == std::string::npos || remoteColon == std::string::npos) continue;
      TcpSocket s;
      s.localPort = static_cast<int32_t>(std::stol(local.substr(localColon + 1), nullptr, 16));
      s.remotePort = static_cast<int32_t>(std::stol(remote.substr(remoteColon + 1), nullptr, 16));
      s.state = state;
      s.timer = timer.substr(0, 2);
      if ((s.localPort == port || s.remotePort == port) && s.state != "0A") found.push_back(s);
    }
  }
  return found;
}

// Waits (with a guard, no timing assertion) until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A raw TCP connection to the peer's port, and what became of it.
int connectTo(int32_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
// Whether the peer has ended the connection; waits at most `waitMs` (0: only looks).
bool endedByPeer(int fd, int waitMs) {
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, waitMs) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}
// One whole call on a raw connection (the harmless first exchange, written as the
// binary protocol has it), and its reply read: the server has accepted and served it.
bool oneCall(int fd) {
  const std::string name = "hackToBypassSelfSignedCertificatesOnFirstCall";
  std::string request("\x80\x01\x00\x01\x00\x00\x00", 7);
  request += static_cast<char>(name.size());
  request += name;
  request += std::string("\x00\x00\x00\x00\x00", 5);  // sequence 0, no arguments
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
  char reply[256];
  pollfd readable{fd, POLLIN, 0};
  return ::poll(&readable, 1, 60000) > 0 && ::recv(fd, reply, sizeof reply, 0) > 0;
}

// ThreadSanitizer's options for a peer that exits while calls are blocked inside its
// servant: the suppressions of the test command, and the tool's destruction at exit of
// the blocking face those calls are in.
std::string exitWithBlockedCallsTsanOptions(const ScratchDir& scratch) {
  std::ifstream given(std::string(ZOA_SOURCE_DIR) + "/tools/tsan.supp");
  const std::string path = scratch.path() + "/exit-with-blocked-calls.supp";
  std::ofstream written(path);
  written << given.rdbuf() << "\nrace:BlockingFace\n";
  return "suppressions=" + path + ":halt_on_error=0";
}

// The faults of the opt-in bounds, each with its setting on (the parameter) and off.
class BoundsFaultInjection : public FaultInjection, public ::testing::WithParamInterface<bool> {
 protected:
  bool on() const { return GetParam(); }
  // The test process's bridge has read its settings at load: with the setting on, the
  // scenario runs in a fresh copy of the program whose environment has it.
  void withOwnSetting(const char* name, const char* value, const std::function<void()>& scenario) {
    if (!on()) {
      scenario();
      return;
    }
    ScopedEnv env;
    env.set(name, value);
    inFreshProcess([&] {
      scenario();
      // The copy ends with exit(), which destroys no fixture: its peer is stopped here, or
      // it would outlive the copy holding the pipe on which the test waits for it, and the
      // copy's scratch directories are removed, or every run would leave them behind.
      live.process().kill();
      live.process().wait();  // and its reader thread joined
      live.process().removeTmpDir();
      scratch.remove();
    });
  }
};

std::string onOff(const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; }

// A servant that blocks in every call: with the caller's deadline every call ends at it,
// the connections it used are closed, and the next call works on a fresh one; without it
// every call waits until the peer is killed.
TEST_P(BoundsFaultInjection, AServantBlockedInItsCalls) {
  withOwnSetting("TbCnxnCallTimeoutMs", "300", [this] {
    auto peer = std::make_unique<ServingHost>(echoArgs(true));
    ASSERT_TRUE(peer->ready()) << peer->output();
    const uint32_t kernel = peer->kernelId();
    const thr::ZOA_POR por = porOf(peer->reference(0));
    ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer->reference(0));
    ASSERT_TRUE(echo);
    const size_t mark = bridge.traceMark();
    std::string saw;
    std::string recovery;
    {
      CallingThreads callers(echo, kHang, kCallers, 170);
      ASSERT_TRUE(peer->process().waitForLines("blocked in hang", kCallers)) << peer->output();
      if (on()) {
        expectAllUnreachable(callers.join(), 170, "past the deadline");
      } else {
        EXPECT_EQ(0, callers.finished()) << "a call to a blocked servant came back";
        peer->process().kill();
        expectAllUnreachable(callers.join(), 170, "killed");
      }
    }
    const std::vector<std::string> lines = bridge.traceLinesSince(mark);
    const std::string transport = "*** RpcProxyPtr::invoke, caught thrift transport exception, errCode=";
    if (on()) {
      EXPECT_EQ(static_cast<size_t>(kCallers),
                countStartingWith(lines, transport + "2, remote kernel has exited, errText=call deadline of 300 ms passed"));
      EXPECT_LE(1u, countStartingWith(lines, "*** RpcProxyPtr::invoke: call deadline of 300 ms passed, peer [" +
                                                 por.serverInfo.ep.addr + ":" + std::to_string(por.serverInfo.ep.port) +
                                                 "U]; the connection is closed, the peer's servant is not told"));
      // The servant is still blocked four times over; the next call works on a new connection.
      const size_t before = bridge.traceMark();
      RaisedException raised;
      EXPECT_EQ(181, echoCall(echo, kPass, 181, &raised));
      EXPECT_FALSE(raised.raised) << raised;
      EXPECT_EQ(1u, countEqual(bridge.traceLinesSince(before), connectedLine(por)));
      saw = "every caller, at the deadline: record 2026000000 \"server might have died\"; handle lines: 4 transport "
            "\"errCode=2, remote kernel has exited, errText=call deadline of 300 ms passed\", and \"*** "
            "RpcProxyPtr::invoke: call deadline of 300 ms passed, peer [...]; the connection is closed, the peer's "
            "servant is not told\" (the first whole, then at most one a second)";
      recovery = "the next call on the same proxy answers, on a new connection: the 4 that ran past the deadline were "
                 "closed; live peer answers on its old connection";
    } else {
      EXPECT_EQ(static_cast<size_t>(kCallers), countStartingWith(lines, transport));
      saw = "every call waits (4 \"blocked in hang\", no caller back) until the peer is killed; then record 2026000000 "
            "\"server might have died\" and 4 transport lines";
      recovery = "the proxy's release fails (traced only); live peer answers on its old connection";
    }
    echo.reset();
    peer.reset();
    finish({on() ? "8-on" : "8-off",
            std::string("a servant that blocks in 4 calls, ") +
                (on() ? "TbCnxnCallTimeoutMs=300 in the caller" : "no TbCnxnCallTimeoutMs"),
            saw, recovery, "", "killed: its 4 blocked connection threads went with it"},
           {kernel}, {por});
  });
}

// Connections that bring no whole request: with the peer's idle time-out they are ended,
// while a caller that calls back to back goes on, and the test process's pooled
// connection, closed by the peer while idle, is replaced before the next call is sent;
// without it they stay open and the pooled connection is used again.
TEST_P(BoundsFaultInjection, ConnectionsWithoutAWholeRequest) {
  std::vector<std::string> environment;
  if (on()) environment.push_back("TbServerIdleTimeoutMs=1200");
  auto peer = std::make_unique<ServingHost>(echoArgs(), environment);
  ASSERT_TRUE(peer->ready()) << peer->output();
  const uint32_t kernel = peer->kernelId();
  const thr::ZOA_POR por = porOf(peer->reference(0));
  const int32_t port = por.serverInfo.ep.port;
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer->reference(0));
  ASSERT_TRUE(echo);
  expectAllAnswered(CallingThreads(echo, kPass, 1, 190).join(), 190, "the first call");
  const size_t mark = bridge.traceMark();

  const int silent = connectTo(port);
  const int half = connectTo(port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(half, 0);
  ASSERT_EQ(6, ::send(half, "\x80\x01\x00\x01\x00\x00", 6, MSG_NOSIGNAL));
  // A caller that calls back to back until the two are ended (or, without the time-out,
  // for a hundred calls).
  int calls = 0;
  bool busyFailed = false;
  for (; on() ? !(endedByPeer(silent, 0) && endedByPeer(half, 0)) : calls < 100; ++calls) {
    RaisedException raised;
    if (echoCall(echo, kPass, calls, &raised) != calls || raised.raised) busyFailed = true;
    if (busyFailed || calls > 1000000) break;
  }
  EXPECT_FALSE(busyFailed) << "the busy caller failed after " << calls << " calls";
  const bool silentEnded = on() ? endedByPeer(silent, 60000) : endedByPeer(silent, 0);
  const bool halfEnded = on() ? endedByPeer(half, 60000) : endedByPeer(half, 0);
  EXPECT_EQ(on(), silentEnded) << "the connection that never sent";
  EXPECT_EQ(on(), halfEnded) << "the connection that stopped in a header";
  ::close(silent);
  ::close(half);

  // The pooled connections, idle now: with the time-out the peer closes them all
  // (close-wait at this process's end; the busy caller's own one last), and the next call
  // connects anew and answers.
  if (on()) {
    EXPECT_TRUE(eventually([&] {
      bool closedByPeer = false;
      for (const TcpSocket& s : socketsAt(port)) {
        if (s.remotePort != port) continue;
        if (s.state == "01") return false;  // still established
        closedByPeer = closedByPeer || s.state == "08";
      }
      return closedByPeer;
    }));
  }
  const size_t beforeCall = bridge.traceMark();
  RaisedException raised;
  EXPECT_EQ(201, echoCall(echo, kPass, 201, &raised));
  EXPECT_FALSE(raised.raised) << raised;
  const std::vector<std::string> lines = bridge.traceLinesSince(mark);
  EXPECT_EQ(0u, countStartingWith(lines, "*** RpcProxyPtr::"));
  EXPECT_EQ(on() ? 1u : 0u, countEqual(bridge.traceLinesSince(beforeCall), connectedLine(por)));
  echo.reset();
  ASSERT_TRUE(peer->waitForReceived("releaseReference", 1)) << peer->output();
  const StopAccounts accounts = peer->stop();
  EXPECT_EQ(accounts.objectCountBefore, accounts.objectCount) << peer->output();
  EXPECT_EQ(accounts.liveBlocksBefore, accounts.liveBlocks) << peer->output();
  peer.reset();
  finish({on() ? "9-on" : "9-off",
          std::string("connections to the peer that never send, or stop in a request's header, while a caller calls "
                      "back to back; ") +
              (on() ? "TbServerIdleTimeoutMs=1200 in the peer" : "no TbServerIdleTimeoutMs"),
          on() ? "the busy caller's calls all answer; the two connections are ended by the peer"
               : "the busy caller's 100 calls all answer; the two connections stay open",
          on() ? "the test process's pooled connection, closed by the peer while idle, is replaced before the next "
                 "call is sent (one new connection, no failure line); live peer answers on its old connection"
               : "the next call answers on the pooled connection; live peer answers on its old connection",
          "",
          "alive, stopped cleanly: objectCount " + std::to_string(accounts.objectCount) + " (before exports " +
              std::to_string(accounts.objectCountBefore) + "), live blocks " + std::to_string(accounts.liveBlocks) +
              " (" + std::to_string(accounts.liveBlocksBefore) + ")"},
         {kernel}, {por});
}

// More connections than the peer's cap: beyond it each is ended at once, with one line a
// second at most, and the connections served go on; without it every one is served.
TEST_P(BoundsFaultInjection, MoreConnectionsThanTheCap) {
  std::vector<std::string> environment;
  if (on()) environment.push_back("TbServerMaxConnections=2");
  auto peer = std::make_unique<ServingHost>(echoArgs(), environment);
  ASSERT_TRUE(peer->ready()) << peer->output();
  const uint32_t kernel = peer->kernelId();
  const thr::ZOA_POR por = porOf(peer->reference(0));
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer->reference(0));
  ASSERT_TRUE(echo);
  expectAllAnswered(CallingThreads(echo, kPass, 1, 210).join(), 210, "the proxy's connection");
  // The second connection, then four more; each sends a byte at once (the listening
  // socket's deferred accept would hold it back a second otherwise).
  const int served = connectTo(por.serverInfo.ep.port);
  ASSERT_GE(served, 0);
  ASSERT_TRUE(oneCall(served));
  std::vector<int> excess;
  int ended = 0;
  for (int i = 0; i < 4; ++i) {
    const int fd = connectTo(por.serverInfo.ep.port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, ::send(fd, "\x80", 1, MSG_NOSIGNAL));
    excess.push_back(fd);
  }
  for (int fd : excess) ended += endedByPeer(fd, on() ? 60000 : 0) ? 1 : 0;
  EXPECT_EQ(on() ? 4 : 0, ended);
  expectAllAnswered(CallingThreads(echo, kPass, 1, 220).join(), 220, "the served connection goes on");
  EXPECT_TRUE(oneCall(served)) << "the served raw connection";
  const std::string line = "serves its limit of 2 connections (TbServerMaxConnections), new connection closed; the "
                           "server accepts on";
  size_t lines = 0;
  if (on()) {
    ASSERT_TRUE(peer->process().waitForLines("pid[" + std::to_string(peer->process().pid()) + "] *** T_Server: [", 1));
    const std::string output = peer->output();
    for (size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++lines;
    EXPECT_LE(1u, lines);
  }
  ::close(served);
  for (int fd : excess) ::close(fd);
  echo.reset();
  ASSERT_TRUE(peer->waitForReceived("releaseReference", 1)) << peer->output();
  const StopAccounts accounts = peer->stop();
  EXPECT_EQ(accounts.objectCountBefore, accounts.objectCount) << peer->output();
  EXPECT_EQ(accounts.liveBlocksBefore, accounts.liveBlocks) << peer->output();
  peer.reset();
  finish({on() ? "10-on" : "10-off",
          std::string("6 connections to the peer's server at once, ") +
              (on() ? "TbServerMaxConnections=2 in the peer" : "no TbServerMaxConnections"),
          on() ? "the 4 beyond the cap are ended at once; the peer writes \"*** T_Server: [<server id>]: serves its "
                 "limit of 2 connections (TbServerMaxConnections), new connection closed; the server accepts on\" "
                 "(the first whole, then at most one a second)"
               : "all 6 are served",
          "the proxy's calls answer on its connection throughout; live peer answers on its old connection", "",
          "alive, stopped cleanly: objectCount " + std::to_string(accounts.objectCount) + " (before exports " +
              std::to_string(accounts.objectCountBefore) + "), live blocks " + std::to_string(accounts.liveBlocks) +
              " (" + std::to_string(accounts.liveBlocksBefore) + ")"},
         {kernel}, {por});
}

// Keepalive on both ends of a pooled connection: the test process's connecting socket and
// the peer's accepted one each carry the kernel's keepalive timer once idle (seen in
// /proc/net/tcp); without the setting neither does.
TEST_P(BoundsFaultInjection, KeepAliveOnBothEnds) {
  withOwnSetting("TbTcpKeepAliveSec", "30", [this] {
    std::vector<std::string> environment;
    if (on()) environment.push_back("TbTcpKeepAliveSec=30");
    auto peer = std::make_unique<ServingHost>(echoArgs(), environment);
    ASSERT_TRUE(peer->ready()) << peer->output();
    const uint32_t kernel = peer->kernelId();
    const thr::ZOA_POR por = porOf(peer->reference(0));
    const int32_t port = por.serverInfo.ep.port;
    ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer->reference(0));
    ASSERT_TRUE(echo);
    expectAllAnswered(CallingThreads(echo, kPass, 1, 230).join(), 230, "a call");
    std::string ends;
    EXPECT_TRUE(eventually([&] {
      int withTimer = 0;
      int established = 0;
      for (const TcpSocket& s : socketsAt(port)) {
        if (s.state != "01") continue;
        ++established;
        withTimer += s.timer == "02" ? 1 : 0;
      }
      ends = std::to_string(withTimer) + " of " + std::to_string(established);
      return established == 2 && withTimer == (on() ? 2 : 0);
    })) << ends;
    echo.reset();
    ASSERT_TRUE(peer->waitForReceived("releaseReference", 1)) << peer->output();
    const StopAccounts accounts = peer->stop();
    EXPECT_EQ(accounts.objectCountBefore, accounts.objectCount) << peer->output();
    peer.reset();
    finish({on() ? "11-on" : "11-off",
            std::string("an idle pooled connection, ") +
                (on() ? "TbTcpKeepAliveSec=30 in the caller and in the peer" : "no TbTcpKeepAliveSec"),
            on() ? "both ends carry the kernel's keepalive timer (/proc/net/tcp timer 2: probes after 30 s of "
                   "silence, every 10 s, 3 of them)"
                 : "neither end has a keepalive timer",
            "the call answers; live peer answers on its old connection", "",
            "alive, stopped cleanly: objectCount " + std::to_string(accounts.objectCount) + " (before exports " +
                std::to_string(accounts.objectCountBefore) + ")"},
           {kernel}, {por});
  });
}

// SIGTERM while servants are blocked in 4 calls: with the stop time-out the peer's stop
// returns after it, leaving those threads, and the peer exits; without it the stop waits
// for the servants (the peer no longer listens, and never writes its stop line) until it
// is killed.
TEST_P(BoundsFaultInjection, AStopWhileServantsAreBlocked) {
  std::vector<std::string> environment;
  if (on()) {
    environment.push_back("TbServerStopTimeoutMs=300");
    // The peer exits while four calls are inside its servant and the callers' proxy still
    // holds its stub: what those hold then is in use, not lost; and the tool destroys the
    // servant's blocking face at exit while those calls are still inside it.
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    environment.push_back("TSAN_OPTIONS=" + exitWithBlockedCallsTsanOptions(scratch));
  }
  auto peer = std::make_unique<ServingHost>(echoArgs(true), environment);
  ASSERT_TRUE(peer->ready()) << peer->output();
  const uint32_t kernel = peer->kernelId();
  const thr::ZOA_POR por = porOf(peer->reference(0));
  ZOA::Component::ObjectRef echo = bridge.proxy(kEchoInterface, peer->reference(0));
  ASSERT_TRUE(echo);
  std::string peerText;
  {
    CallingThreads callers(echo, kHang, kCallers, 240);
    ASSERT_TRUE(peer->process().waitForLines("blocked in hang", kCallers)) << peer->output();
    if (on()) {
      int status = -1;
      const StopAccounts accounts = peer->stop(&status);
      EXPECT_EQ(0, status) << peer->output();
      const std::string left = "4 connections still in the servant after 300 ms (TbServerStopTimeoutMs), left "
                               "running; what they answer is dropped";
      EXPECT_NE(std::string::npos, peer->output().find(left)) << peer->output();
      peerText = "its stop returned after 300 ms with \"*** T_Server::stop: [<server id>]: " + left +
                 "\"; exited 0 with objectCount " + std::to_string(accounts.objectCount) + " (before exports " +
                 std::to_string(accounts.objectCountBefore) + "): the stub of the callers' proxy, still held";
    } else {
      peer->process().signal(SIGTERM);
      // The stop has begun once the peer no longer listens; it cannot end while the
      // servants are blocked.
      EXPECT_TRUE(eventually([&] {
        const int fd = connectTo(por.serverInfo.ep.port);
        if (fd >= 0) ::close(fd);
        return fd < 0;
      }));
      EXPECT_EQ(0u, peer->process().countLines("stopped:")) << peer->output();
      EXPECT_EQ(0, callers.finished());
      peer->process().kill();
      peerText = "its stop waits for the servants (no longer listening, no stop line) until it is killed";
    }
    expectAllUnreachable(callers.join(), 240, "the peer's end");
  }
  echo.reset();
  peer.reset();
  finish({on() ? "12-on" : "12-off",
          std::string("SIGTERM of the peer while 4 calls are inside its servant, ") +
              (on() ? "TbServerStopTimeoutMs=300 in the peer" : "no TbServerStopTimeoutMs"),
          on() ? "every caller, once the peer has exited: record 2026000000 \"server might have died\""
               : "every call waits until the peer is killed, then record 2026000000 \"server might have died\"",
          "live peer answers on its old connection", "", peerText},
         {kernel}, {por});
}

INSTANTIATE_TEST_SUITE_P(Settings, BoundsFaultInjection, ::testing::Bool(), onOff);

}  // namespace
