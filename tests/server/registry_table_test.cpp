// The registry's identity strings, its stub table, the stubs' lifetime under the
// in-use guard, and the table dumps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>
#include <vector>

#include "Frame/Trace.h"
#include "Server/ProxyKey.h"
#include "server/RegistryTestSupport.h"

namespace {

using zoatest::TestStub;
using zoatest::traced;
namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using thr::ThriftServerUtil;
using Lock = ZOA::Threading::RecursiveLock_20_0;

ThriftServerUtil& registry() { return ThriftServerUtil::getInstance(); }

// Whether the text is `length` characters, each one of `alphabet`.
bool madeOf(const std::string& text, size_t length, const std::string& alphabet) {
  return text.size() == length && text.find_first_not_of(alphabet) == std::string::npos;
}

// The ThrException that `call` throws, or a failure when it throws none.
using zoatest::thrown;

// Ends a stub's life the way a peer's last releaseReference does.
void releaseAsPeer(TestStub* stub) {
  thr::StubRef ref;
  Lock lock(zoatest::tableLock());
  ref = registry().lookupProxy(stub->por().reference, stub->por().serverInfo.ep.port);
  ref->releaseReference();
}

class RegistryTable : public testing::Test {
 protected:
  void SetUp() override {
    zoatest::traceCapture();
    m_aliveBefore = TestStub::alive();
    m_entriesBefore = registry().proxyCount();
  }
  void TearDown() override {
    // Every test ends the lives of the stubs it made.
    EXPECT_EQ(TestStub::alive(), m_aliveBefore);
    EXPECT_EQ(registry().proxyCount(), m_entriesBefore);
  }
  int m_aliveBefore = 0;
  size_t m_entriesBefore = 0;
};

TEST(RegistryIdentity, Formats) {
  EXPECT_EQ(ThriftServerUtil::formatPid(42), "00042");
  EXPECT_EQ(ThriftServerUtil::formatPid(123456), "123456");
  EXPECT_EQ(ThriftServerUtil::formatKid(1), "0x00000001");
  EXPECT_EQ(ThriftServerUtil::formatKid(0xDEADBEEFu), "0xdeadbeef");
  EXPECT_EQ(ThriftServerUtil::formatSst(123456789), "000123456789");
  EXPECT_EQ(ThriftServerUtil::formatSst(0xFFFFFFFFLL), "004294967295");
  // Only the low 32 bits of the clock count.
  EXPECT_EQ(ThriftServerUtil::formatSst(0x100000005LL), "000000000005");
  EXPECT_EQ(ThriftServerUtil::proxyKey("000001C4F2A03B10", 32768), "000001C4F2A03B10-32768");
  EXPECT_EQ(ThriftServerUtil::proxyKey("AB", 7), "AB-00007");
  EXPECT_EQ(ThriftServerUtil::proxyKey("AB", 0), "AB-00000");
  EXPECT_EQ(ThriftServerUtil::proxyKey("AB", 2147483647), "AB-2147483647");
  EXPECT_EQ(ThriftServerUtil::proxyKey("AB", -1), "AB--0001");
  EXPECT_EQ(ThriftServerUtil::proxyKey("", 61000), "-61000");
}

// The table finds a key by its reference and port without building the key's text: the
// comparison of the parts must order as the text itself would.
TEST(RegistryIdentity, KeyViewOrdersAsItsText) {
  const std::string stored[] = {"",        "-",         "A",          "AB",          "AB-",
                                "AB-0000", "AB-00007",  "AB-00008",   "AB-000070",   "AB-00007-",
                                "AB-1",    "ABC-00007", "AC-00007",   "AB-2147483647", "AB--0001",
                                "B",       "AB-00006",  "AB-99999999", "A-00007",    "ABA-00007"};
  const struct {
    const char* reference;
    int32_t port;
  } keys[] = {{"AB", 7}, {"AB", 2147483647}, {"AB", -1}, {"", 0}, {"A", 7}, {"ABC", 7}, {"", 61000}};
  for (const auto& key : keys) {
    const thr::ProxyKey view(key.reference, key.port);
    const std::string text = view.text();
    EXPECT_EQ(text, ThriftServerUtil::proxyKey(key.reference, key.port));
    for (const std::string& s : stored) {
      const int expected = s.compare(text);
      const int actual = view.compareWith(s);
      EXPECT_EQ(expected < 0, actual < 0) << s << " vs " << text;
      EXPECT_EQ(expected == 0, actual == 0) << s << " vs " << text;
    }
  }
}

TEST(RegistryIdentity, InstanceFields) {
  ThriftServerUtil& r = registry();
  EXPECT_EQ(r.pid(), ThriftServerUtil::formatPid(::getpid()));
  EXPECT_TRUE(madeOf(r.sst(), 12, "0123456789")) << r.sst();
  EXPECT_EQ(r.addr(), thr::hostIpAddress());
  EXPECT_EQ(&r, &ThriftServerUtil::getInstance());
}

TEST(RegistryIdentity, ReferenceIsSixteenUpperCaseHexDigitsOfTheAddress) {
  TestStub stub("Impl", "Intf", {1, 2});
  const std::string reference = ThriftServerUtil::referenceOf(stub);
  ASSERT_TRUE(madeOf(reference, 16, "0123456789ABCDEF")) << reference;
  EXPECT_EQ(std::stoull(reference, nullptr, 16),
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(
                static_cast<const thr::ExportedStub*>(&stub))));
}

TEST(RegistryIdentity, ThrowExceptionAddsTheBridgeBase) {
  zoatest::traceCapture();
  const thr::ThrException e = thrown([] { ThriftServerUtil::throwException(2004, "why"); });
  EXPECT_EQ(e.errorCode, 2026002004);
  EXPECT_EQ(e.errorText, "why");
  EXPECT_TRUE(traced("*** throwException: throwing ThrException[2004, why***"));
}

TEST_F(RegistryTable, LookupFindsTheStubOnlyUnderItsOwnPort) {
  TestStub* stub = TestStub::added("Calc", 32770);
  const std::string reference = stub->por().reference;
  EXPECT_EQ(reference, ThriftServerUtil::referenceOf(*stub));
  EXPECT_EQ(registry().lookupProxy(reference, 32770).get(), stub);

  const thr::ThrException e = thrown([&] { registry().lookupProxy(reference, 32771); });
  EXPECT_EQ(e.errorCode, 2026002001);
  EXPECT_EQ(e.errorText, "ThriftServerUtil::lookupProxy( proxy " + reference + "-32771 not found");
  EXPECT_TRUE(traced(e.errorText));
  EXPECT_TRUE(traced("*** throwException: throwing ThrException[2001, " + e.errorText + "***"));
  releaseAsPeer(stub);
}

TEST_F(RegistryTable, UnknownAndOverlongReferencesFailCleanly) {
  // The error text quotes a reference of more than 256 bytes by its start and length.
  const struct {
    std::string reference;
    int32_t port;
    std::string quoted;
  } cases[] = {{"0000000000000000", 32768, "0000000000000000"},
               {"", 5, ""},
               {std::string(256, 'F'), 32768, std::string(256, 'F')},
               {std::string(70000, 'F'), 32768, std::string(256, 'F') + "... (70000 bytes)"},
               {std::string(64, '%') + "s%n", 1, std::string(64, '%') + "s%n"}};
  for (const auto& c : cases) {
    const thr::ThrException e = thrown([&] { registry().lookupProxy(c.reference, c.port); });
    EXPECT_EQ(e.errorCode, 2026002001);
    EXPECT_EQ(e.errorText, "ThriftServerUtil::lookupProxy( proxy " + c.quoted + "-" +
                               ThriftServerUtil::formatPid(c.port) + " not found");
  }
}

TEST_F(RegistryTable, DeleteOfAMissingKeyFailsAndLeavesTheTable) {
  TestStub* stub = TestStub::added("Calc", 32770);
  const size_t entries = registry().proxyCount();
  {
    Lock lock(zoatest::tableLock());
    const thr::ThrException e = thrown([&] { registry().stubs().deleteProxy(stub->por().reference, 1); });
    EXPECT_EQ(e.errorCode, 2026002002);
    EXPECT_EQ(e.errorText, "proxy not found");
  }
  EXPECT_EQ(registry().proxyCount(), entries);
  EXPECT_TRUE(traced("proxy not found"));
  releaseAsPeer(stub);
}

TEST_F(RegistryTable, ReferenceCountsDecideTheStubsLife) {
  // hold then add: the add claims the held reference; one release ends the life.
  TestStub* held = TestStub::added("Held", 40000);
  {
    Lock lock(zoatest::tableLock());
    held->holdReference();
    held->addReference();
    EXPECT_EQ(held->refCount(), 1);
    EXPECT_EQ(held->holdCount(), 0);
  }
  const std::string heldRef = held->por().reference;
  const int aliveWithHeld = TestStub::alive();
  releaseAsPeer(held);
  EXPECT_EQ(TestStub::alive(), aliveWithHeld - 1);
  EXPECT_EQ(thrown([&] { registry().lookupProxy(heldRef, 40000); }).errorCode, 2026002001);

  // add twice, release once: alive with one reference.
  TestStub* twice = TestStub::added("Twice", 40000);
  {
    Lock lock(zoatest::tableLock());
    twice->addReference();
    twice->addReference();
  }
  releaseAsPeer(twice);
  EXPECT_EQ(registry().lookupProxy(twice->por().reference, 40000)->refCount(), 1);
  releaseAsPeer(twice);

  // Never referenced: a release ends its life at once, also without a StubRef.
  TestStub* never = TestStub::added("Never", 40000);
  const int aliveWithNever = TestStub::alive();
  {
    Lock lock(zoatest::tableLock());
    never->releaseReference();
  }
  EXPECT_EQ(TestStub::alive(), aliveWithNever - 1);
}

TEST_F(RegistryTable, IsExportedObjectOnlyWhileInTheTable) {
  TestStub* stub = TestStub::added("Calc", 32770);
  const void* object = stub->localObject();
  EXPECT_TRUE(registry().isExportedObject(object));
  int other = 0;
  EXPECT_FALSE(registry().isExportedObject(&other));
  releaseAsPeer(stub);
  EXPECT_FALSE(registry().isExportedObject(object));
}

// A release that ends a stub's life while a call on it is still running: the stub
// leaves the table at once but lives until the call is done.
TEST_F(RegistryTable, StubOutlivesTheCallsRunningOnIt) {
  TestStub* stub = TestStub::added("Busy", 32770);
  const std::string reference = stub->por().reference;
  const int aliveBefore = TestStub::alive();
  std::string out;
  std::thread caller([&] {
    thr::StubRef ref = registry().lookupProxy(reference, 32770);
    ref->invoke(TestStub::kBlock, "", out);
  });
  while (!stub->entered) std::this_thread::yield();

  releaseAsPeer(stub);
  EXPECT_EQ(thrown([&] { registry().lookupProxy(reference, 32770); }).errorCode, 2026002001);
  EXPECT_EQ(TestStub::alive(), aliveBefore);  // still running on the caller's thread

  stub->released = true;
  caller.join();
  EXPECT_EQ(out, "unblocked");
  EXPECT_EQ(TestStub::alive(), aliveBefore - 1);
}

// Regression: a stub whose last reference went on a local path (no in-use hold anywhere)
// was deleted inside endStubLife, with m_proxiesLock still held by the releasing stub;
// its destructor releases the local object, which may call back into the registry.
TEST_F(RegistryTable, LastReleaseDestroysTheStubOutsideTheTableLock) {
  struct Case {
    const char* path;
    void (*release)(TestStub*);
  };
  const Case cases[] = {
      {"local release", [](TestStub* s) { s->releaseReference(); }},
      {"local release of a held reference",
       [](TestStub* s) {
         {
           Lock lock(zoatest::tableLock());
           s->holdReference();
         }
         s->releaseHeldReference();
       }},
      {"peer release", [](TestStub* s) { releaseAsPeer(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TestStub* stub = TestStub::added("Probe", 32770);
    const int aliveBefore = TestStub::alive();
    int lockHeld = -1;
    stub->probeTableLockAtDestruction(&lockHeld);
    c.release(stub);
    EXPECT_EQ(TestStub::alive(), aliveBefore - 1);
    EXPECT_EQ(lockHeld, 0) << "destroyed with m_proxiesLock held";
  }
}

// Many callers race the release of the same stubs: every call either finds a live
// stub or gets 2001, and every stub is destroyed exactly once.
TEST_F(RegistryTable, ConcurrentCallsRaceTheFinalRelease) {
  constexpr int kStubs = 200;
  constexpr int kCallers = 6;
  std::vector<std::string> references;
  for (int i = 0; i < kStubs; ++i) {
    TestStub* stub = TestStub::added("Race", 32770);
    Lock lock(zoatest::tableLock());
    stub->addReference();
    references.push_back(stub->por().reference);
  }
  std::atomic<bool> go{false};
  std::atomic<int> found{0};
  std::atomic<int> missing{0};
  std::atomic<int> wrongCode{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallers; ++t) {
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < 3; ++round) {
        for (const std::string& reference : references) {
          try {
            thr::StubRef ref = registry().lookupProxy(reference, 32770);
            std::string out;
            ref->invoke(TestStub::kEcho, reference, out);
            if (out != reference) wrongCode++;
            found++;
          } catch (const thr::ThrException& e) {
            if (e.errorCode != 2026002001) wrongCode++;
            missing++;
          }
        }
      }
    });
  }
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    for (const std::string& reference : references) {
      thr::StubRef ref;
      Lock lock(zoatest::tableLock());
      ref = registry().lookupProxy(reference, 32770);
      ref->releaseReference();
    }
  });
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongCode, 0);
  EXPECT_EQ(found + missing, kStubs * kCallers * 3);
}

// A call gives its in-use hold back without the table lock, which every lookup on every
// connection would otherwise take a second time; so does a copy of a hold. Run while
// another thread holds the lock: a drop that took it would wait for that thread.
TEST_F(RegistryTable, CallsGiveTheirHoldBackWithoutTheTableLock) {
  TestStub* stub = TestStub::added("Unlocked", 32770);
  thr::StubRef first = registry().lookupProxy(stub->por().reference, 32770);
  std::promise<void> locked;
  std::promise<void> finish;
  std::thread holder([&] {
    Lock lock(zoatest::tableLock());
    locked.set_value();
    finish.get_future().wait();
  });
  locked.get_future().wait();
  auto dropped = std::async(std::launch::async, [&] {
    thr::StubRef copy = first;
    copy.reset();
    first.reset();
  });
  const bool done = dropped.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  finish.set_value();
  holder.join();
  dropped.wait();
  EXPECT_TRUE(done) << "dropping a hold waited for the table lock";
  releaseAsPeer(stub);
}

TEST_F(RegistryTable, DumpsListTheTable) {
  if (registry().proxyCount() != 0) GTEST_SKIP() << "the table holds stubs of other tests";
  TestStub* b = TestStub::added("Beta", 32770);
  TestStub* a = TestStub::added("Alpha", 32770);
  {
    Lock lock(zoatest::tableLock());
    a->addReference();
    a->addReference();
  }
  const std::string keyA = ThriftServerUtil::proxyKey(a->por().reference, 32770);
  const std::string keyB = ThriftServerUtil::proxyKey(b->por().reference, 32770);
  zoatest::traceCapture().clear();
  {
    Lock lock(zoatest::tableLock());
    registry().dumpProxies();
    registry().dumpProxyList();
  }
  ThriftServerUtil& r = registry();
  char head[256];
  std::snprintf(head, sizeof head,
                "    -----(proxies map - pid=%5s kid=%-10s addr=%-15s  ports=U%5d,S%5d,W%5d)-----",
                r.pid().c_str(), r.kid().c_str(), r.addr().c_str(), r.serverPort(2), r.serverPort(1),
                r.serverPort(0));
  char tail[256];
  std::snprintf(tail, sizeof tail,
                "    ---(end proxies map - pid=%5s kid=%-10s)----------------------------------------------------",
                r.pid().c_str(), r.kid().c_str());
  char rowA[256];
  std::snprintf(rowA, sizeof rowA, "      %-20s  %5d   %c   %s - %s", keyA.c_str(), 2, 'U', "Alpha",
                "Test.Intf");
  char rowB[256];
  std::snprintf(rowB, sizeof rowB, "      %-20s  %5d   %c   %s - %s", keyB.c_str(), 0, 'U', "Beta",
                "Test.Intf");
  const bool aFirst = keyA < keyB;
  const std::string rows = aFirst ? std::string(rowA) + "\n" + rowB + "\n" : std::string(rowB) + "\n" + rowA + "\n";
  const std::string dump = "\n" + std::string(head) + "\n" +
                           "      reference             rfcnt  st   interface\n" + "    " +
                           std::string(99, '-') + "\n" + rows + tail + "\n\n";
  const std::string list = "--DeleteMe--\n    proxy[myKID=" + r.kid() +
                           "]: U Alpha - Test.Intf\n    proxy[myKID=" + r.kid() +
                           "]: U Beta - Test.Intf\n";
  const auto lines = zoatest::traceCapture().lines();
  ASSERT_EQ(lines.size(), 2u) << zoatest::tracedLines();
  // The logger adds no line end of its own to what it is given.
  EXPECT_EQ(lines[0], dump);
  EXPECT_EQ(lines[1], list);
  releaseAsPeer(a);
  releaseAsPeer(a);
  releaseAsPeer(b);
}

}  // namespace
