#pragma once
// Shared by the registry, handler and POR tests: a scripted exported stub, a memory
// logger that captures trace lines, a way to run a scenario in a fresh process (the
// registry is a process singleton and some of its states are one-way), and the guard
// for tests that connect to bridge servers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Server/ExportedStub.h"
#include "Server/ThriftServerUtil.h"
#include "ZOA/Kernel.h"
#include "ZOA/ServiceObject.h"
#include "ZOA/Services/LoggerService.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAIService.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// The tests' way to the stub table's lock, which production code never sees: tests
// hold it around count changes they drive themselves, as a stub does, and probe it.
class StubTableTestAccess {
 public:
  static Threading::RecursiveMutex_20_0& lock() {
    return ThriftServerUtil::getInstance().stubs().m_proxiesLock;
  }
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA

namespace zoatest {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

// The stub table's lock (recursive).
inline ZOA::Threading::RecursiveMutex_20_0& tableLock() { return thr::StubTableTestAccess::lock(); }

// The ThrException that `call` raises; a test failure (and an empty exception) when it
// raises none.
template <class F>
thr::ThrException thrown(F call) {
  try {
    call();
  } catch (const thr::ThrException& e) {
    return e;
  }
  ADD_FAILURE() << "no ThrException thrown";
  return thr::ThrException();
}

// A stub whose operations are scripted for the tests; counts follow the exported-stub
// rules (hold then add claims the held reference; a release to 0 ends its life).
class TestStub : public thr::ExportedStub {
 public:
  // Methods of invoke: 0 echoes the input, 1 raises a host system exception, 2 raises
  // something else, 3 reports an exception value, 4 waits until release() is called.
  enum Method { kEcho = 0, kSystemException = 1, kOtherException = 2, kExceptionValue = 3, kBlock = 4 };

  static std::atomic<int>& alive() {
    static std::atomic<int> count{0};
    return count;
  }

  TestStub(std::string impl, std::string intf, ZOA::ZOAUUID id)
      : m_impl(std::move(impl)), m_intf(std::move(intf)), m_id(id) {
    ++alive();
  }
  ~TestStub() override {
    if (m_lockProbe) *m_lockProbe = tableLockHeld() ? 1 : 0;
    m_destroyed = true;
    --alive();
  }

  // The destructor writes to `probe` whether the registry's table lock was held (by
  // any thread, so in a single-threaded test by the destroying one) while it ran.
  void probeTableLockAtDestruction(int* probe) { m_lockProbe = probe; }

  // Enters the stub through the registry as a real stub's constructor does.
  static TestStub* exported(const std::string& impl, const std::string& intf, ZOA::ZOAUUID id) {
    auto* stub = new TestStub(impl, intf, id);
    try {
      thr::ThriftServerUtil::getInstance().registerProxy(stub->m_por, *stub);
    } catch (...) {
      delete stub;
      throw;
    }
    return stub;
  }
  // Enters the stub under a port of the test's choosing (no server needed).
  static TestStub* added(const std::string& impl, int32_t port) {
    auto* stub = new TestStub(impl, "Test.Intf", {0x1234, 0x5678});
    auto& registry = thr::ThriftServerUtil::getInstance();
    ZOA::Threading::RecursiveLock_20_0 lock(tableLock());
    stub->m_por.serverInfo.ep.port = port;
    stub->m_por.reference = registry.stubs().addProxy(*stub, port);
    return stub;
  }

  void addReference() override {
    ZOA::Threading::RecursiveLock_20_0 lock(lockOf());
    if (m_holdCount > 0) {
      --m_holdCount;
    } else {
      ++m_refCount;
    }
  }
  void holdReference() override {
    ZOA::Threading::RecursiveLock_20_0 lock(lockOf());
    ++m_refCount;
    ++m_holdCount;
  }
  // As a real stub does: the hold that ends the life is dropped after the lock.
  void releaseReference() override {
    thr::StubRef dying;
    ZOA::Threading::RecursiveLock_20_0 lock(lockOf());
    if (--m_refCount <= 0) dying = thr::ThriftServerUtil::getInstance().stubs().endStubLife(*this);
  }
  bool releaseHeldReference() override {
    thr::StubRef dying;
    ZOA::Threading::RecursiveLock_20_0 lock(lockOf());
    if (m_holdCount <= 0) return false;
    --m_holdCount;
    if (--m_refCount <= 0) dying = thr::ThriftServerUtil::getInstance().stubs().endStubLife(*this);
    return true;
  }
  bool checkTypeCode(const std::string& tcName) override {
    checkAlive();
    return tcName == "Known.Type";
  }
  int32_t pushTypeCode(const std::string& tcName, const std::string& tcXML) override {
    checkAlive();
    lastPushed = tcName + "=" + tcXML;
    return tcXML.empty() ? 1 : 0;
  }
  int32_t getInterface(const std::string& intfName, std::string& sPOR) override {
    checkAlive();
    if (intfName == "Other.Intf") {
      sPOR = "1 2__Thrift__a:1-B/";
      return 0;
    }
    sPOR.clear();
    return 7;
  }
  int32_t invoke(int32_t methodIndex, const std::string& inVals, std::string& outVals) override {
    checkAlive();
    switch (methodIndex) {
      case kEcho:
        outVals = inVals;
        return 0;
      case kSystemException:
        throw ZOA::ZOASystemException_20(2026000000, "host said no");
      case kOtherException:
        throw std::runtime_error("something else");
      case kExceptionValue:
        outVals = std::string("\x01\x02\x00\x03", 4);
        return 1;
      case kBlock:
        entered = true;
        while (!released) std::this_thread::yield();
        checkAlive();
        outVals = "unblocked";
        return 0;
    }
    return 0;
  }
  std::string methodName(int32_t methodIndex) const override {
    return "method" + std::to_string(methodIndex);
  }
  ZOA::ZOAUUID interfaceId() const override { return m_id; }
  const std::string& interfaceName() const override { return m_intf; }
  const std::string& implementationName() const override { return m_impl; }
  int32_t refCount() const override { return m_refCount; }
  const void* localObject() const override { return &m_object; }
  thr::ZOA_POR& por() override { return m_por; }

  int32_t holdCount() const override { return m_holdCount; }

  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  std::string lastPushed;

 private:
  static ZOA::Threading::RecursiveMutex_20_0& lockOf() {
    return tableLock();
  }
  // Asked from another thread: a recursive mutex always admits the thread that holds it.
  static bool tableLockHeld() {
    bool held = false;
    std::thread([&held] {
      ZOA::Threading::RecursiveMutex_20_0& lock = lockOf();
      held = !lock.try_lock();
      if (!held) lock.unlock();
    }).join();
    return held;
  }
  // A call on a destroyed stub is the fault these tests look for (ASan sees it too).
  void checkAlive() const {
    if (m_destroyed) std::abort();
  }

  std::string m_impl;
  std::string m_intf;
  ZOA::ZOAUUID m_id;
  thr::ZOA_POR m_por;
  int32_t m_refCount = 0;   // guarded by the registry's m_proxiesLock
  int32_t m_holdCount = 0;  // guarded by the registry's m_proxiesLock
  std::atomic<bool> m_destroyed{false};
  int* m_lockProbe = nullptr;
  int m_object = 0;
};

// Every trace line of the process, from the first call on.
inline ZOA::LoggerService& traceCapture() {
  static ZOA::LoggerService* logger = [] {
    ZOA::CountedRef<ZOA::LoggerService> service = ZOA::LoggerService::inMemory();
    ZOA::Kernel::instance().registerService(ZOA::LoggerService::serviceName(),
                                            ZOA::CountedRef<ZOA::ZOAIService>(service));
    return service.detach();  // kept for the life of the process, like the trace sink's copy
  }();
  return *logger;
}

// Whether a captured line contains the text.
inline bool traced(const std::string& text) {
  for (const std::string& line : traceCapture().lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

inline std::string tracedLines() {
  std::string all;
  for (const std::string& line : traceCapture().lines()) all += line + "\n";
  return all;
}

// A host logger that hands every trace line to a hook, on the thread that writes it, so
// that a test can act inside the step the line reports (a peer arriving in a window).
// The hook runs on every tracing thread and must be safe for that.
class HookLogger : public ZOA::ServiceObject<ZOA::ZOAILoggerInterface> {
 public:
  explicit HookLogger(std::function<void(const std::string&)> hook) : m_hook(std::move(hook)) {}
  ZOAResult_20_0 log(const std::string& text, int32_t) override {
    m_hook(text);
    return ZOAResult_20_0::ok();
  }

 private:
  std::function<void(const std::string&)> m_hook;
};

// Makes the hook the trace sink's logger. The sink keeps the first logger it finds for
// the life of the process: install before the first trace line, in a fresh process.
inline void installTraceHook(std::function<void(const std::string&)> hook) {
  ZOA::Kernel::instance().registerService(
      "Test.HookLogger", ZOA::CountedRef<ZOA::ZOAIService>(ZOA::makeService<HookLogger>(std::move(hook))));
}

// Tests that talk to bridge servers reach them at the address the registry publishes;
// only the private network namespace of tools/netns_exec.sh puts that on loopback.
#define ZOA_REQUIRE_NETNS()                                                              \
  do {                                                                                   \
    const char* inNetns = std::getenv("ZOA_IN_NETNS");                                   \
    if (inNetns == nullptr || std::string(inNetns) != "1") {                             \
      FAIL() << "this test connects to the address the bridge publishes and must run "    \
                "inside the private network namespace: run ctest under "                 \
                "tools/netns_exec.sh (ZOA_IN_NETNS is not 1)";                            \
    }                                                                                    \
  } while (0)

// Runs the body in a fresh copy of the test program (the registry's cached security
// state and its servers cannot be reset); failures inside it fail the test.
inline void inFreshProcess(const std::function<void()>& body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        // The parent shows only what the child wrote to standard error.
        const testing::TestResult* result =
            testing::UnitTest::GetInstance()->current_test_info()->result();
        for (int i = 0; i < result->total_part_count(); ++i) {
          const testing::TestPartResult& part = result->GetTestPartResult(i);
          if (part.failed()) {
            std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?",
                         part.line_number(), part.message());
          }
        }
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace zoatest
