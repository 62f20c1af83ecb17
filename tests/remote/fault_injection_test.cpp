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
#include <dirent.h>
#include <signal.h>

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
  expectTransportFailureLines(lines);  // at least the first borrower found its connection broken
  const std::string kinds = failureSplit(lines, kCallers, 1, kCallers);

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
  // The callers that borrowed a connection of the earlier run (the first one at least)
  // find it broken; the last call, and any caller after the pool closed them, reaches the
  // new run.
  const std::string kinds = failureSplit(lines, kCallers + 1, 1, kCallers);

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

}  // namespace
