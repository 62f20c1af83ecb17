// The figures line: its text for given figures, the failure kinds that the counters file
// each code under, the proxies counted while they live, and the kernel event that writes
// the line while every other event code keeps its meaning.
#include <gtest/gtest.h>

#include <string>

#include "Frame/BridgeErrors.h"
#include "Frame/BridgeFigures.h"
#include "Frame/FiguresLine.h"
#include "Frame/ProxyFactories.h"
#include "Frame/Trace.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
namespace Figures = thr::BridgeFigures;
using Figures::IncomingFailure;
using Figures::OutgoingFailure;

TEST(FiguresLine, WritesEveryFigureAsOneJsonObject) {
  thr::FiguresLine::Figures f;
  f.pid = 4711;
  f.kid = "0x00000001";
  f.stubs = {{"Demo.ICalculator", 2, 3}, {"Demo.IHub", 1, 0}};
  f.pool = {{"192.0.2.5:32768U-0x00000002-000123456789", 2, 1}};
  f.servers = {{"tbs_u", 32768, "Up", 1, 4}, {"tbs_w", 32769, "Up", 0, 0}};
  f.counts.callsIn = 10;
  f.counts.callsOut = 7;
  f.counts.raisedIn = 1;
  f.counts.raisedOut = 2;
  f.counts.failedIn = {1, 0, 2, 0, 3, 0};
  f.counts.failedOut = {1, 0, 4, 0, 0};
  f.counts.proxies = 5;
  f.hostCalls = 17;
  f.hostProxiesCreated = 8;
  f.liveBlocks = 42;
  EXPECT_EQ(thr::FiguresLine::text(f),
            "ThriftRpcBridge: figures "
            R"({"pid":4711,"kid":"0x00000001",)"
            R"("stubs":{"count":3,"references":3,"byInterface":[)"
            R"({"interface":"Demo.ICalculator","stubs":2,"references":3},)"
            R"({"interface":"Demo.IHub","stubs":1,"references":0}]},)"
            R"("proxies":5,)"
            R"("pool":{"open":2,"idle":1,"byPeer":[{"peer":"192.0.2.5:32768U-0x00000002-000123456789","open":2,"idle":1}]},)"
            R"("servers":[{"name":"tbs_u","port":32768,"state":"Up","connections":1,"peak":4},)"
            R"({"name":"tbs_w","port":32769,"state":"Up","connections":0,"peak":0}],)"
            R"("calls":{"in":10,"out":7,"raisedIn":1,"raisedOut":2},)"
            R"("failuresIn":{"stubNotFound":1,"stubNotRemoved":0,"invokeSystemException":2,)"
            R"("invokeUnknownException":0,"refusedMessage":3,"connectionClosed":0},)"
            R"("failuresOut":{"transport":1,"bridgeDisabled":0,"couldNotConnect":4,"refusedByPeer":0,"unknown":0},)"
            R"("host":{"calls":17,"proxiesCreated":8,"liveBlocks":42}})");
}

TEST(FiguresLine, APeersTextStaysOneBoundedLineOfJson) {
  thr::FiguresLine::Figures f;
  // A pool key is made of a reference text's attributes: a line break, a quote, bytes
  // that are no UTF-8, and far more than the trace quotes of a peer's text.
  const std::string hostile = "127.0.0.1:1U-\n\"\xff\xfe-" + std::string(1000, 'k');
  f.pool = {{hostile, 1, 1}};
  const std::string line = thr::FiguresLine::text(f);
  EXPECT_EQ(std::string::npos, line.find('\n')) << line;
  const std::string expectedPeer = R"("peer":"127.0.0.1:1U-\n\")"
                                   "\xef\xbf\xbd\xef\xbf\xbd-" +
                                   std::string(thr::kPeerTextBound - 18, 'k') + "... (1018 bytes)\"";
  EXPECT_NE(std::string::npos, line.find(expectedPeer)) << line;
}

TEST(BridgeFigures, FilesEachCodeUnderItsKind) {
  namespace Peer = thr::BridgeErrors::Peer;
  namespace Pool = thr::BridgeErrors::Pool;
  const struct {
    int32_t code;
    IncomingFailure kind;
  } sent[] = {{Peer::kStubNotFound, IncomingFailure::kStubNotFound},
              {Peer::kStubNotRemoved, IncomingFailure::kStubNotRemoved},
              {Peer::kInvokeSystemException, IncomingFailure::kInvokeSystemException},
              {Peer::kInvokeUnknownException, IncomingFailure::kInvokeUnknownException}};
  for (const auto& row : sent) {
    const Figures::Counts before = Figures::counts();
    Figures::countSentToPeer(row.code);
    const Figures::Counts after = Figures::counts();
    for (size_t i = 0; i < Figures::kIncomingFailureKinds; ++i) {
      EXPECT_EQ(after.failedIn[i] - before.failedIn[i], i == static_cast<size_t>(row.kind) ? 1u : 0u)
          << row.code << " " << Figures::nameOf(static_cast<IncomingFailure>(i));
    }
  }
  const Figures::Counts beforeOther = Figures::counts();
  Figures::countSentToPeer(1001);  // not a code of the server side
  EXPECT_EQ(Figures::counts().failedIn, beforeOther.failedIn);

  const struct {
    int32_t errorCode;
    OutgoingFailure kind;
  } caught[] = {{Pool::kBridgeDisabled, OutgoingFailure::kBridgeDisabled},
                {Pool::kCouldNotConnect, OutgoingFailure::kCouldNotConnect},
                {thr::BridgeErrors::kBridgeError + Peer::kStubNotFound, OutgoingFailure::kRefusedByPeer},
                {thr::BridgeErrors::kBridgeError + Peer::kInvokeSystemException, OutgoingFailure::kRefusedByPeer}};
  for (const auto& row : caught) {
    const Figures::Counts before = Figures::counts();
    Figures::countFailedOut(row.errorCode);
    const Figures::Counts after = Figures::counts();
    for (size_t i = 0; i < Figures::kOutgoingFailureKinds; ++i) {
      EXPECT_EQ(after.failedOut[i] - before.failedOut[i], i == static_cast<size_t>(row.kind) ? 1u : 0u)
          << row.errorCode << " " << Figures::nameOf(static_cast<OutgoingFailure>(i));
    }
  }
}

TEST(BridgeFigures, CountsAProxyForAsLongAsItLives) {
  const int64_t before = Figures::counts().proxies;
  {
    Figures::LiveProxy first;
    Figures::LiveProxy second;
    EXPECT_EQ(Figures::counts().proxies, before + 2);
  }
  EXPECT_EQ(Figures::counts().proxies, before);
}

TEST(FiguresLine, TheFiguresEventWritesTheLineAndOthersKeepTheirMeaning) {
  EXPECT_EQ(thr::KernelEvent::kWriteFigures, 5);
  ZOA::Framework::Bridges::BridgeEvent figures;
  figures.code = thr::KernelEvent::kWriteFigures;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, thr::kernelEvent(nullptr, &figures));
  const std::string out = testing::internal::GetCapturedStdout();
  // Written whatever the trace classes are, through the sink (standard output here: the
  // test process has no logger), as one line.
  const std::string head = "pid[" + std::to_string(thr::processId()) + "] ThriftRpcBridge: figures {\"pid\":" +
                           std::to_string(thr::processId()) + ",";
  EXPECT_EQ(0u, out.rfind(head, 0)) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;

  ZOA::Framework::Bridges::BridgeEvent unused;
  unused.code = 4;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, thr::kernelEvent(nullptr, &unused));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

}  // namespace
