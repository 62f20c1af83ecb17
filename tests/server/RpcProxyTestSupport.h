#pragma once
// Shared by the exported-stub and invocation tests: a bridge data record with filled
// converter tables, the test interfaces and a component that implements them, a peer
// connection to this process's unsecure bridge server, and little-endian blob builders.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "BridgeServer.h"
#include "Frame/ThriftRpcBridgeData.h"
#include "Frame/Trace.h"
#include "Marshal/ConverterTables.h"
#include "Server/RpcProxy.h"
#include "Server/ThriftServerUtil.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"
#include "ZOA/Framework/Bridges/BridgeInfo.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOAValues.h"
#include "support/TestCertificates.h"
#include "server/RegistryTestSupport.h"

namespace zoatest {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using ZOA::Component::CallFrame;

// The interfaces the tests export. Method indexes are fixed by their order.
inline const char* testTypesXml() {
  return R"(<types>
  <exception name="InvokeTest.Overdrawn" base="ZOAException">
    <member name="missing" type="Int32"/>
  </exception>
  <interface name="InvokeTest.IAccount">
    <method name="ping"/>
    <method name="split" returns="Int32">
      <param name="value" type="Int32"/>
      <param name="half" type="Int32" dir="out"/>
    </method>
    <method name="adjust" returns="Bool">
      <param name="factor" type="Int32"/>
      <param name="value" type="Int16" dir="inout"/>
      <param name="previous" type="Int32" dir="out"/>
    </method>
    <method name="withdraw" returns="Int32">
      <param name="amount" type="Int32"/>
      <param name="balance" type="Int32" dir="out"/>
    </method>
    <method name="Err__Rpc_RpcProxy__"/>
    <method name="greet" returns="String">
      <param name="name" type="String"/>
    </method>
    <method name="wait"/>
    <method name="getImplName" returns="String"/>
  </interface>
  <interface name="InvokeTest.IPlain">
    <method name="fill">
      <param name="text" type="String" dir="out"/>
    </method>
  </interface>
</types>)";
}

enum AccountMethod : int32_t {
  kPing = 0,
  kSplit = 1,
  kAdjust = 2,
  kWithdraw = 3,
  kTestHook = 4,
  kGreet = 5,
  kWait = 6,
  kGetImplName = 7,
};

inline ZOA::TypeCodeRef testType(const std::string& name) {
  static const bool loaded = [] {
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(testTypesXml(), true, nullptr);
    return true;
  }();
  (void)loaded;
  ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0(name, false);
  if (!type) ADD_FAILURE() << "test type " << name << " is not loaded";
  return type;
}

// Lets calls of "wait" run until the test opens it; counts the calls inside.
class Gate {
 public:
  void pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_inside;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
    --m_inside;
    m_changed.notify_all();
  }
  void waitUntilInside(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_inside >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_inside = 0;     // guarded by m_mutex
  bool m_open = false;  // guarded by m_mutex
};

// The account component: "Account:2.1", answering getImplName itself. `lowestCount`
// records the smallest reference count seen inside a call: a stub that let its object
// go while a call was running would show 1 (the test's own handle) there.
struct Account {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::shared_ptr<std::atomic<int32_t>> lowestCount = std::make_shared<std::atomic<int32_t>>(1000);
  ZOA::Component::LocalObjectRef object;

  Account() {
    ZOA::TypeCodeRef overdrawn = testType("InvokeTest.Overdrawn");
    auto gateCopy = gate;
    auto lowest = lowestCount;
    object = ZOA::Component::LocalObjectBuilder("Account:2.1")
                 .implement(testType("InvokeTest.IAccount"))
                 .on("ping", [](CallFrame&) {})
                 .on("split",
                     [](CallFrame& f) {
                       f.out<int32_t>(1) = f.in<int32_t>(0) / 2;
                       f.ret<int32_t>() = f.in<int32_t>(0) % 2;
                     })
                 .on("adjust",
                     [](CallFrame& f) {
                       f.out<int32_t>(2) = f.inout<int16_t>(1);
                       f.inout<int16_t>(1) = static_cast<int16_t>(f.inout<int16_t>(1) * f.in<int32_t>(0));
                       f.ret<bool>() = true;
                     })
                 .on("withdraw",
                     [overdrawn](CallFrame& f) {
                       const int32_t amount = f.in<int32_t>(0);
                       f.out<int32_t>(1) = 100;  // placed, but never sent when the call raises
                       if (amount > 100) {
                         f.raise(overdrawn.get(), "not enough");
                         ZOA::Values::classMember<int32_t>(f.exception(), "missing") = amount - 100;
                         return;
                       }
                       f.out<int32_t>(1) = 100 - amount;
                       f.ret<int32_t>() = amount;
                     })
                 .on("Err__Rpc_RpcProxy__", [](CallFrame&) { std::abort(); })
                 .on("greet", [](CallFrame& f) { f.returnString("hello " + f.string(0)); })
                 .on("wait",
                     [gateCopy, lowest](CallFrame& f) {
                       gateCopy->pass();
                       const int32_t count = f.object().referenceCount();
                       int32_t seen = lowest->load();
                       while (count < seen && !lowest->compare_exchange_weak(seen, count)) {
                       }
                     })
                 .implement(testType("InvokeTest.IPlain"))
                 .on("fill", [](CallFrame& f) { f.setString(0, "filled"); })
                 .build();
  }
  int32_t references() const {
    return ZOA::Component::LocalObject::fromObject(object.get())->referenceCount();
  }
};

// A bridge data record as initialisation builds it, with this fixture's own config.
// The fixture holds one share, as the descriptor does; its end is the record's cleanup:
// the config goes with the fixture, and a stub that outlives it keeps the record.
struct TestBridge {
  ZOA::Framework::Bridges::BridgeConfig config;
  // Allocated as initialisation allocates it (see initializeBridge).
  std::shared_ptr<thr::ThriftRpcBridgeData> share{new thr::ThriftRpcBridgeData()};
  thr::ThriftRpcBridgeData& data = *share;
  TestBridge() {
    data.name = "ZOAThriftRpcBridge";
    data.statIndex = ZOA::Framework::Bridges::BridgeInfo::getBridgeInfo().getBridgeStatIndex("ThriftRpc");
    data.config.attach(&config);
    thr::fillConverterTables(data);
  }
  ~TestBridge() { data.config.detach(); }
  TestBridge(const TestBridge&) = delete;
  TestBridge& operator=(const TestBridge&) = delete;
};

// A peer's connection to this process's unsecure bridge server.
class Peer {
 public:
  Peer() {
    thr::ThriftServerUtil& registry = thr::ThriftServerUtil::getInstance();
    auto socket = std::make_shared<apache::thrift::transport::TSocket>(
        registry.addr(), registry.serverPort(thr::ThriftServerUtil::kSecurityUnsecure));
    m_transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(socket);
    client = std::make_unique<thr::BridgeServerClient>(
        std::make_shared<apache::thrift::protocol::TBinaryProtocol>(m_transport));
    m_transport->open();
  }
  ~Peer() { m_transport->close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::unique_ptr<thr::BridgeServerClient> client;

 private:
  std::shared_ptr<apache::thrift::transport::TTransport> m_transport;
};

// Exports an object through the stub factory; the reference text and its POR.
struct Export {
  int32_t result = -1;
  std::string text;
  thr::ZOA_POR por;
};
inline Export exportObject(thr::ThriftRpcBridgeData& bridge, const std::string& interfaceName,
                           ZOABinaryObject* object) {
  Export e;
  ZOAReferenceHolder* holder = nullptr;
  e.result = thr::RpcProxy::getProxy(&bridge, testType(interfaceName), object, &holder);
  if (holder) {
    e.text.assign(holder->text, static_cast<size_t>(holder->length));
    ZOA::Framework::Bridges::freeReferenceHolder(holder);
    const size_t at = e.text.find("__Thrift__");
    if (at != std::string::npos) e.por = thr::ThriftServerUtil::porFromString(e.text.substr(at + 10));
  }
  return e;
}

// The stub behind a POR, or null; the StubRef keeps it while the test looks at it.
inline thr::StubRef stubOf(const thr::ZOA_POR& por) {
  try {
    return thr::ThriftServerUtil::getInstance().lookupProxy(por.reference, por.serverInfo.ep.port);
  } catch (const thr::ThrException&) {
    return thr::StubRef();
  }
}

inline std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  return s;
}
inline std::string text32(const std::string& text) {
  return le32(static_cast<uint32_t>(text.size())) + text;
}
inline std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  return out;
}

// Starts the unsecure and kwe-secure servers (each suite starts and stops them).
inline int32_t startBridgeServers() {
  static const bool configured = [] {
    const TestCertificates& certificates = TestCertificates::get();
    ::setenv("CertDir", certificates.userDir().c_str(), 1);
    ::setenv("Resource", certificates.resourceWith().c_str(), 1);
    // Stub and invocation traces; the flags are fixed at the process's first trace line,
    // and ctest runs every test in a process of its own.
    ::setenv("DEBUG_THRIFTBRIDGE", "rp:rn", 0);
    traceCapture();
    return true;
  }();
  (void)configured;
  return thr::ThriftServerUtil::getInstance().startServer(7, nullptr);
}

inline bool stubTracesOn() { return thr::traceOn(thr::kTraceRp) && thr::traceOn(thr::kTraceRn); }

}  // namespace zoatest
