// The ledger of what each caller run holds on a stub (TbReclaimDeadPeers), driven as the
// service handler drives it: reference calls whose POR names the caller (and, for a
// hold, the reader of the text it is for), texts on their way to a run, kernel event 3
// and a later run of a kernel. The stub counts as the exported-stub rules say; each
// scenario ends with the stub's counts, or its end, and the reclaim lines written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Frame/PeerIdentity.h"
#include "Frame/ReclaimSettings.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"

namespace {

using zoatest::TestStub;
namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using thr::PeerIdentity;
using thr::ThriftServerUtil;

ThriftServerUtil& registry() { return ThriftServerUtil::getInstance(); }

constexpr int32_t kPort = 32790;

// The runs of the scenarios: A and its later run A2 share a host and a kernel id; B and
// C are other kernels; D is A's kernel id on another host.
const PeerIdentity kA{"10.0.0.1", "0x00000a01", "000000000001"};
const PeerIdentity kA2{"10.0.0.1", "0x00000a01", "000000000002"};
const PeerIdentity kB{"10.0.0.2", "0x00000b02", "000000000003"};
const PeerIdentity kC{"10.0.0.3", "0x00000c03", "000000000004"};
const PeerIdentity kD{"10.0.0.4", "0x00000a01", "000000000005"};
constexpr int32_t kKernelA = 0xa01;
constexpr int32_t kKernelC = 0xc03;

enum class Op {
  kAdd,      // addReference
  kHold,     // holdReference, for a text that `reader` will read
  kRelease,  // releaseReference
  kText,     // a reference text of the stub on its way to `reader` (none: to anyone)
  kGone,     // kernel event 3 for `kernel`
  kCall,     // any request of the caller (a run makes itself known)
};

struct Step {
  Op op;
  const PeerIdentity* caller;  // null: a caller that does not say who it is
  const PeerIdentity* reader = nullptr;
  int32_t kernel = 0;
  // For the reference calls: 0 when served, else the ThrException's errorCode.
  int32_t refused = 0;
};

Step add(const PeerIdentity* caller) { return {Op::kAdd, caller}; }
Step hold(const PeerIdentity* caller, const PeerIdentity* reader) { return {Op::kHold, caller, reader}; }
Step release(const PeerIdentity* caller, int32_t refused = 0) { return {Op::kRelease, caller, nullptr, 0, refused}; }
Step text(const PeerIdentity* reader) { return {Op::kText, nullptr, reader}; }
Step gone(int32_t kernel) { return {Op::kGone, nullptr, nullptr, kernel}; }
Step call(const PeerIdentity* caller) { return {Op::kCall, caller}; }

struct Scenario {
  const char* name;
  bool uniqueKernelIds;
  std::vector<Step> steps;
  bool alive;  // the stub's life has not ended
  int32_t refCount;
  int32_t holdCount;
  // The reclaim lines, after "*** ThriftServerUtil: ", in order.
  std::vector<std::string> lines;
};

thr::ZOA_POR porFor(const TestStub& stub, const Step& step) {
  thr::ZOA_POR por;
  por.serverInfo.ep.addr = "10.9.9.9";
  por.serverInfo.ep.port = kPort;
  por.reference = const_cast<TestStub&>(stub).por().reference;
  por.serverInfo.attributes = {{"sec", "U"}, {"kid", "0x00000009"}, {"pid", "00009"}};
  if (step.caller != nullptr) step.caller->addCallerEntries(por.serverInfo.attributes);
  if (step.reader != nullptr) step.reader->addReaderEntries(por.serverInfo.attributes);
  return por;
}

std::vector<std::string> reclaimLinesSince(size_t mark) {
  const std::string head = zoatest::pidPrefix() + "*** ThriftServerUtil: ";
  std::vector<std::string> lines;
  const std::vector<std::string> all = zoatest::traceCapture().lines();
  for (size_t i = mark; i < all.size(); ++i) {
    if (all[i].rfind(head, 0) == 0 && all[i].find(" is gone (") != std::string::npos) {
      lines.push_back(all[i].substr(head.size()));
    }
  }
  return lines;
}

class CallerLedger : public testing::Test {
 protected:
  void SetUp() override {
    zoatest::traceCapture();
    m_alive = TestStub::alive();
  }
  void TearDown() override {
    thr::ReclaimSettings::setForTesting(false, false);
    EXPECT_EQ(TestStub::alive(), m_alive);
    EXPECT_EQ(registry().stubs().ledgerRuns(), 0u) << "a run outlived what it held";
  }

  // Runs the steps on a fresh stub and checks where they leave it.
  void run(const Scenario& s) {
    SCOPED_TRACE(s.name);
    thr::ReclaimSettings::setForTesting(true, s.uniqueKernelIds);
    registry().resetLineLimitsForTesting();
    const size_t mark = zoatest::traceCapture().lines().size();
    const int aliveBefore = TestStub::alive();
    TestStub* stub = TestStub::added("Ledger.Impl", kPort);
    const std::string reference = stub->por().reference;
    for (size_t i = 0; i < s.steps.size(); ++i) {
      const Step& step = s.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      const thr::ZOA_POR por = porFor(*stub, step);
      int32_t refused = 0;
      try {
        switch (step.op) {
          case Op::kAdd:
            registry().changeStubCount(por, kPort, &thr::ExportedStub::addReference);
            break;
          case Op::kHold:
            registry().changeStubCount(por, kPort, &thr::ExportedStub::holdReference);
            break;
          case Op::kRelease:
            registry().changeStubCount(por, kPort, &thr::ExportedStub::releaseReference);
            break;
          case Op::kText:
            registry().stubs().noteText(*stub, step.reader);
            break;
          case Op::kGone:
            registry().reclaimKernel(step.kernel);
            break;
          case Op::kCall: {
            PeerIdentity caller;
            EXPECT_TRUE(registry().identifyCaller(por, &caller));
            registry().reclaimEarlierRuns(caller);
            break;
          }
        }
      } catch (const thr::ThrException& e) {
        refused = e.errorCode;
      }
      EXPECT_EQ(refused, step.refused);
    }
    const bool alive = TestStub::alive() > aliveBefore;
    EXPECT_EQ(alive, s.alive);
    if (alive) {
      EXPECT_EQ(stub->refCount(), s.refCount);
      EXPECT_EQ(stub->holdCount(), s.holdCount);
    }
    EXPECT_EQ(reclaimLinesSince(mark), s.lines);
    if (!alive) return;
    // What is left goes as every peer's last release makes it go, counts and ledger.
    while (TestStub::alive() > aliveBefore) {
      thr::StubRef ref;  // dropped after the lock: the release may end the stub's life
      ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
      ref = registry().lookupProxy(reference, kPort);
      ref->releaseReference();
    }
  }

  int m_alive = 0;
};

TEST_F(CallerLedger, WhatARunHeldGoesWithItsKernelAndNothingElseDoes) {
  const Scenario scenarios[] = {
      {"a run's references go with its kernel; another kernel's stay",
       false,
       {add(&kA), add(&kA), add(&kB), gone(kKernelA)},
       true, 1, 0,
       {"kernel 0x00000a01 at 10.0.0.1 (sst 000000000001) is gone (kernel event 3): released 2 references on 1 stub, "
        "0 of them ended"}},
      {"the last run's end is the stub's",
       false,
       {add(&kA), gone(kKernelA)},
       false, 0, 0,
       {"kernel 0x00000a01 at 10.0.0.1 (sst 000000000001) is gone (kernel event 3): released 1 reference on 1 stub, "
        "1 of them ended"}},
      {"event 3 names a kernel id: its runs on every host go",
       false,
       {add(&kA), add(&kD), add(&kB), gone(kKernelA)},
       true, 1, 0,
       {"kernel 0x00000a01 at 10.0.0.1 (sst 000000000001) is gone (kernel event 3): released 1 reference on 1 stub, "
        "0 of them ended",
        "kernel 0x00000a01 at 10.0.0.4 (sst 000000000005) is gone (kernel event 3): released 1 reference on 1 stub, "
        "0 of them ended"}},
      {"a run that released everything is not in the ledger any more",
       false,
       {add(&kA), add(&kB), release(&kA), gone(kKernelA)},
       true, 1, 0,
       {}},
      {"references of peers that do not say who they are are nobody's",
       false,
       {add(nullptr), add(&kA), gone(kKernelA)},
       true, 1, 0,
       {"kernel 0x00000a01 at 10.0.0.1 (sst 000000000001) is gone (kernel event 3): released 1 reference on 1 stub, "
        "0 of them ended"}},
  };
  for (const Scenario& s : scenarios) run(s);
}

TEST_F(CallerLedger, ACallerReleasesOnlyWhatItHolds) {
  const Scenario scenarios[] = {
      {"a release beyond what the caller holds is refused and the stub stays for the others",
       false,
       {add(&kA), add(&kB), release(&kB), release(&kB, 2026002005)},
       true, 1, 0,
       {}},
      {"a caller that never took a reference releases none",
       false,
       {add(&kA), release(&kC, 2026002005)},
       true, 1, 0,
       {}},
      {"a run reclaimed as gone holds nothing: its late release is refused",
       false,
       {add(&kA), add(&kB), gone(kKernelA), release(&kA, 2026002005)},
       true, 1, 0,
       {"kernel 0x00000a01 at 10.0.0.1 (sst 000000000001) is gone (kernel event 3): released 1 reference on 1 stub, "
        "0 of them ended"}},
      {"a peer that does not say who it is is served as before: its surplus release ends the stub",
       false,
       {add(&kA), add(nullptr), release(nullptr), release(nullptr)},
       false, 0, 0,
       {}},
  };
  for (const Scenario& s : scenarios) run(s);
}

TEST_F(CallerLedger, AHeldReferenceGoesWithTheRunThatTookItOrTheOneThatWasToReadItsText) {
  const Scenario scenarios[] = {
      {"the reader dies before its claim",
       false,
       {add(&kB), hold(&kA, &kC), gone(kKernelC)},
       true, 1, 0,
       {"kernel 0x00000c03 at 10.0.0.3 (sst 000000000004) is gone (kernel event 3): released 1 reference on 1 stub, "
        "0 of them ended"}},
      {"the taker dies before the reader claims",
       false,
       {add(&kB), hold(&kA, &kC), gone(kKernelA)},
       true, 1, 0,
       {"kernel 0x00000a01 at 10.0.0.1 (sst 000000000001) is gone (kernel event 3): released 1 reference on 1 stub, "
        "0 of them ended"}},
      {"once claimed, the reference is the reader's: the taker's end takes nothing",
       false,
       {add(&kB), hold(&kA, &kC), add(&kC), gone(kKernelA)},
       true, 2, 0,
       {}},
      {"the claimed reference goes with the reader",
       false,
       {add(&kB), hold(&kA, &kC), add(&kC), gone(kKernelC)},
       true, 1, 0,
       {"kernel 0x00000c03 at 10.0.0.3 (sst 000000000004) is gone (kernel event 3): released 1 reference on 1 stub, "
        "0 of them ended"}},
      {"a claim by a peer that does not say who it is takes the recorded hold",
       false,
       {add(&kB), hold(&kA, &kC), add(nullptr), gone(kKernelC), gone(kKernelA)},
       true, 2, 0,
       {}},
      {"a hold of a peer that does not say who it is is claimed first by any other claimer",
       false,
       {hold(nullptr, nullptr), hold(&kA, &kC), add(&kB), gone(kKernelC)},
       true, 1, 0,
       {"kernel 0x00000c03 at 10.0.0.3 (sst 000000000004) is gone (kernel event 3): released 1 reference on 1 stub, "
        "0 of them ended"}},
  };
  for (const Scenario& s : scenarios) run(s);
}

TEST_F(CallerLedger, ATextNobodyClaimsGoesWithTheRunItWasFor) {
  const Scenario scenarios[] = {
      {"a text that its reader never claimed ends the stub with the reader",
       false,
       {text(&kC), gone(kKernelC)},
       false, 0, 0,
       {"kernel 0x00000c03 at 10.0.0.3 (sst 000000000004) is gone (kernel event 3): released 0 references on 1 stub, "
        "1 of them ended, and 1 reference text it never claimed"}},
      {"a claimed text is a reference of its reader",
       false,
       {text(&kC), add(&kC), gone(kKernelC)},
       false, 0, 0,
       {"kernel 0x00000c03 at 10.0.0.3 (sst 000000000004) is gone (kernel event 3): released 1 reference on 1 stub, "
        "1 of them ended"}},
      {"a stub with a text for no run in particular stays for it",
       false,
       {text(nullptr), text(&kC), gone(kKernelC)},
       true, 0, 0,
       {"kernel 0x00000c03 at 10.0.0.3 (sst 000000000004) is gone (kernel event 3): released 0 references on 1 stub, "
        "0 of them ended, and 1 reference text it never claimed"}},
      {"a stub with a text on its way to another run stays for it",
       false,
       {text(&kA), text(&kC), gone(kKernelC)},
       true, 0, 0,
       {"kernel 0x00000c03 at 10.0.0.3 (sst 000000000004) is gone (kernel event 3): released 0 references on 1 stub, "
        "0 of them ended, and 1 reference text it never claimed"}},
  };
  for (const Scenario& s : scenarios) run(s);
}

TEST_F(CallerLedger, ALaterRunOfAKernelReclaimsTheEarlierOneOnlyWhenKernelIdsAreUnique) {
  const Scenario scenarios[] = {
      {"unique kernel ids: a call of the later run reclaims the earlier one",
       true,
       {add(&kA), add(&kB), call(&kA2)},
       true, 1, 0,
       {"kernel 0x00000a01 at 10.0.0.1 (sst 000000000001) is gone (a run of its kernel with sst 000000000002 called): "
        "released 1 reference on 1 stub, 0 of them ended"}},
      {"unique kernel ids: a later run's reference is taken before the earlier run's go",
       true,
       {add(&kA), add(&kA2)},
       true, 1, 0,
       {"kernel 0x00000a01 at 10.0.0.1 (sst 000000000001) is gone (a run of its kernel with sst 000000000002 called): "
        "released 1 reference on 1 stub, 0 of them ended"}},
      {"unique kernel ids: the same kernel id on another host is another kernel",
       true,
       {add(&kA), call(&kD)},
       true, 1, 0,
       {}},
      {"kernel ids not known to be unique: two runs of one kernel hold side by side",
       false,
       {add(&kA), add(&kA2), call(&kA), call(&kA2), release(&kA), release(&kA2)},
       false, 0, 0,
       {}},
  };
  for (const Scenario& s : scenarios) run(s);
}

// With the setting off the caller entries are read as any attribute a peer sends: not at
// all. The counts are the stub's alone, as before.
TEST_F(CallerLedger, WithTheSettingOffCallerEntriesChangeNothing) {
  thr::ReclaimSettings::setForTesting(false, false);
  const int aliveBefore = TestStub::alive();
  TestStub* stub = TestStub::added("Ledger.Impl", kPort);
  const Step steps[] = {add(&kA), add(&kB), release(&kB), release(&kB)};
  const thr::ZOA_POR named = porFor(*stub, add(&kA));
  for (const Step& step : steps) {
    const thr::ZOA_POR por = porFor(*stub, step);
    registry().changeStubCount(por, kPort,
                               step.op == Op::kAdd ? &thr::ExportedStub::addReference
                                                   : &thr::ExportedStub::releaseReference);
  }
  // B's second release took A's reference, and with it the stub, as it always did.
  EXPECT_EQ(TestStub::alive(), aliveBefore);
  PeerIdentity caller;
  EXPECT_FALSE(registry().identifyCaller(named, &caller));
}

}  // namespace
