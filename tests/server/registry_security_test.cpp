// Which transport the registry offers an exported object over. Each scenario runs in a
// fresh process: the registry caches the deployment's list once and never forgets it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TestCertificates.h"
#include "support/PrivateNetwork.h"
#include "server/RegistryTestSupport.h"
#include "server/RpcProxyTestSupport.h"
#include "server/ServerTestSupport.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Services/EnvironmentRegistryService.h"
#include "ZOA/UUIDGen.h"

namespace {

using zoatest::TestStub;
using zoatest::traced;
namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using thr::ThriftServerUtil;
using NamePairs = std::vector<std::pair<std::string, std::string>>;

constexpr ZOA::ZOAUUID kCalcInterface{0x0102030405060708ULL, 0x1112131415161718ULL};

ThriftServerUtil& registry() { return ThriftServerUtil::getInstance(); }

// Trace classes and certificates for the servers; call first in the fresh process.
void prepareProcess(const char* traceClasses) {
  ::setenv("DEBUG_THRIFTBRIDGE", traceClasses, 1);
  const zoatest::TestCertificates& certificates = zoatest::TestCertificates::get();
  ::setenv("CertDir", certificates.userDir().c_str(), 1);
  ::setenv("Resource", certificates.resourceWith().c_str(), 1);
  zoatest::traceCapture();
}

void offerNamePairs(const NamePairs& pairs) {
  auto service = ZOA::makeService<ZOA::EnvironmentRegistryService>();
  service->setSecureNamePairs(pairs);
  ZOA::Kernel::instance().registerService(ZOA::EnvironmentRegistryService::serviceName(),
                                          ZOA::CountedRef<ZOA::ZOAIService>(service));
}

struct Offer {
  std::string sec;
  std::string name;
  int32_t port;
};

// Exports a stub, reads how it is offered, and ends its life again.
Offer exportAndRead(const std::string& impl, const std::string& intf, ZOA::ZOAUUID id) {
  TestStub* stub = TestStub::exported(impl, intf, id);
  const auto& attributes = stub->por().serverInfo.attributes;
  Offer offer{attributes.at("sec"), attributes.at("name"), stub->por().serverInfo.ep.port};
  ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
  stub->releaseReference();
  return offer;
}

size_t countTraced(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : zoatest::traceCapture().lines()) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

TEST(RegistrySecurity, SeededInterfacesNeverAskTheHost) {
  zoatest::inFreshProcess([] {
    prepareProcess("sm:si");
    const struct {
      ZOA::ZOAUUID id;
      int32_t type;
    } seeded[] = {
        {{0x5f5df2c021d8330bULL, 0xa8e32599df00fdf3ULL}, 0},
        {{0x2f3e0c2315203494ULL, 0x97dd8c68fad5821eULL}, 2},
        {{0x931b9c46328134c6ULL, 0xa926f890be1dacdcULL}, 2},
        {{0x98e43e74f54b3a42ULL, 0x9fbf04e18b66453fULL}, 2},
        {{0x4b403ac89d8a33f3ULL, 0x9ef072db9e1ff323ULL}, 2},
        {{0xbd8961363ca339b2ULL, 0xacb4ad984f07b04fULL}, 2},
    };
    for (const auto& s : seeded) {
      TestStub stub("Calc", "Some.Intf", s.id);
      EXPECT_EQ(registry().getSecurityType(stub), s.type);
    }
    EXPECT_FALSE(traced("cacheSecurityInfo")) << zoatest::tracedLines();
    EXPECT_TRUE(traced("ThriftServerUtil::getSecurityType(Calc - Some.Intf) --> 'W'"));
  });
}

TEST(RegistrySecurity, UnreachableRegistryIsRetriedAtTheNextMiss) {
  zoatest::inFreshProcess([] {
    prepareProcess("sm:si");
    TestStub stub("Calc", "Calc.ICalc", kCalcInterface);
    EXPECT_EQ(registry().getSecurityType(stub), 2);
    EXPECT_TRUE(traced("ThriftServerUtil::cacheSecurityInfo: caching, myKID=..."));
    EXPECT_TRUE(traced("ThriftServerUtil::cacheSecurityInfo: getService(EnvReg), myKID= failed"));

    offerNamePairs({});
    EXPECT_EQ(registry().getSecurityType(stub), 2);
    EXPECT_TRUE(traced("ThriftServerUtil::cacheSecurityInfo: getService(EnvReg), myKID= ok"));
    EXPECT_TRUE(traced("ThriftServerUtil::cacheSecurityInfo: cached 0, myKID="));
    EXPECT_EQ(registry().serverPort(1), -1);  // an empty list starts no secure server

    // Cached now: the next miss is answered without the host.
    EXPECT_EQ(registry().getSecurityType(stub), 2);
    EXPECT_EQ(countTraced("caching, myKID="), 2u);
  });
}

TEST(RegistrySecurity, EmptyListOffersEverythingUnsecureWithImplAttributesUnderEs) {
  zoatest::inFreshProcess([] {
    prepareProcess("es");
    offerNamePairs({});
    ASSERT_EQ(registry().startServer(1, nullptr), 0);
    TestStub* stub = TestStub::exported("Calc", "Calc.ICalc", kCalcInterface);
    const auto& attributes = stub->por().serverInfo.attributes;
    EXPECT_EQ(attributes.at("sec"), "U");
    EXPECT_EQ(attributes.at("name"), "tbs_u");
    EXPECT_EQ(attributes.at("pid"), registry().pid());
    EXPECT_EQ(attributes.at("kid"), "0x00000001");
    EXPECT_EQ(attributes.at("sst"), registry().sst());
    EXPECT_EQ(attributes.at("impl"), "Calc");
    EXPECT_EQ(attributes.at("intf"), "Calc.ICalc");
    EXPECT_EQ(attributes.size(), 7u);
    EXPECT_EQ(stub->por().serverInfo.ep.addr, registry().addr());
    EXPECT_EQ(stub->por().serverInfo.ep.port, registry().serverPort(2));
    EXPECT_EQ(registry().serverPort(1), -1);
    {
      ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
      stub->releaseReference();
    }
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

TEST(RegistrySecurity, ImplementationWildcardGoesSecureForEveryInterface) {
  zoatest::inFreshProcess([] {
    prepareProcess("sm:si:us");
    offerNamePairs({{"Calc", "*"}});
    ASSERT_EQ(registry().startServer(1, nullptr), 0);

    const Offer calc = exportAndRead("Calc", "Calc.ICalc", kCalcInterface);
    EXPECT_EQ(calc.sec, "S");
    EXPECT_EQ(calc.name, "tbs_s");
    EXPECT_NE(registry().serverPort(1), -1);
    EXPECT_EQ(calc.port, registry().serverPort(1));
    EXPECT_EQ(exportAndRead("Calc", "Calc.IOther", {9, 9}).sec, "S");
    EXPECT_EQ(exportAndRead("Other", "Calc.ICalc", kCalcInterface).sec, "U");
    // The security manager stays on the kwe-secure server whatever the list says.
    const Offer manager =
        exportAndRead("Calc", "Security.IManager", ZOA::HostInterfaceIds::securityManager());
    EXPECT_EQ(manager.sec, "W");
    EXPECT_EQ(manager.name, "tbs_w");
    EXPECT_EQ(manager.port, registry().serverPort(0));

    const ZOA::ZOAUUID id = ZOA::genUUID_20_0("Calc:*");
    EXPECT_TRUE(traced("marked 'Calc:*' as 'S', uuid[" + std::to_string(id.first) + " - " +
                       std::to_string(id.second) + "]"))
        << zoatest::tracedLines();
    EXPECT_TRUE(traced("ThriftServerUtil::cacheSecurityInfo: cached 1, myKID=0x00000001"));
    EXPECT_TRUE(traced("ThriftServerUtil::startServer, addr=" + registry().addr() + ":s" +
                       std::to_string(registry().serverPort(1))));
    EXPECT_TRUE(traced("ThriftServerUtil::startServer, addr=" + registry().addr() + ":u" +
                       std::to_string(registry().serverPort(2))));
    EXPECT_TRUE(traced("ThriftServerUtil::getSecurityType(Calc - Calc.ICalc) --> 'S'"));
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

TEST(RegistrySecurity, DoubleWildcardGoesSecureExceptSeeded) {
  zoatest::inFreshProcess([] {
    prepareProcess("");
    offerNamePairs({{"*", "*"}});
    ASSERT_EQ(registry().startServer(1, nullptr), 0);
    EXPECT_EQ(exportAndRead("Anything", "Any.Intf", {5, 6}).sec, "S");
    EXPECT_EQ(exportAndRead("Calc", "Calc.ICalc", kCalcInterface).sec, "S");
    EXPECT_EQ(exportAndRead("EnvReg", "Env.Intf",
                            ZOA::ZOAIEnvironmentRegistryInterface::interfaceUUID())
                  .sec,
              "U");
    EXPECT_EQ(registry().securityTypeByName("x", "y"), 1);
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

TEST(RegistrySecurity, ExactPairBeforeWildcards) {
  zoatest::inFreshProcess([] {
    prepareProcess("");
    offerNamePairs({{"Calc", "Calc.ICalc"}});
    ASSERT_EQ(registry().startServer(1, nullptr), 0);
    EXPECT_EQ(exportAndRead("Calc", "Calc.ICalc", kCalcInterface).sec, "S");
    EXPECT_EQ(exportAndRead("Calc", "Calc.IOther", {7, 7}).sec, "U");
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

// Every form of a marked pair decides for the names it covers: the exact pair, an
// implementation with any interface, and any implementation with one interface.
TEST(RegistrySecurity, EachFormOfAMarkedPairCoversItsNames) {
  zoatest::inFreshProcess([] {
    prepareProcess("si");
    offerNamePairs({{"Calc", "Calc.ICalc"}, {"Account", "*"}, {"*", "Shared.IAudit"}});
    ASSERT_EQ(registry().startServer(1, nullptr), 0);
    const struct {
      const char* impl;
      const char* intf;
      const char* sec;
    } cases[] = {
        {"Calc", "Calc.ICalc", "S"},       // <impl>:<intf>
        {"Calc", "Calc.IOther", "U"},      // only that pair of Calc's
        {"Account", "Account.IMain", "S"}, // <impl>:*
        {"Account", "Shared.IAudit", "S"},
        {"Other", "Shared.IAudit", "S"},   // *:<intf>
        {"Calc", "Shared.IAudit", "S"},
        {"Other", "Calc.ICalc", "U"},      // no pair covers it, and there is no *:*
        {"Shared.IAudit", "Other.Intf", "U"},
    };
    uint64_t second = 100;  // each export under an interface identifier nothing seeds
    for (const auto& c : cases) {
      EXPECT_EQ(exportAndRead(c.impl, c.intf, {0xabcULL, ++second}).sec, c.sec)
          << c.impl << " - " << c.intf;
    }
    const ZOA::ZOAUUID id = ZOA::genUUID_20_0("*:Shared.IAudit");
    EXPECT_TRUE(traced("marked '*:Shared.IAudit' as 'S', uuid[" + std::to_string(id.first) + " - " +
                       std::to_string(id.second) + "]"));
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

// The account answers getImplName on its main face only; its plain face has none. A peer
// that reaches the plain face through the main one reaches the same secure object.
TEST(RegistrySecurity, FacesHandedOutByGetInterfaceKeepTheImplementationsType) {
  zoatest::inFreshProcess([] {
    prepareProcess("");
    offerNamePairs({{"Account", "*"}});
    ASSERT_EQ(registry().startServer(1, nullptr), 0);
    zoatest::TestBridge bridge;
    zoatest::Account account;
    const zoatest::Export main =
        zoatest::exportObject(bridge.data, "InvokeTest.IAccount", account.object.get());
    ASSERT_EQ(main.result, 0);
    EXPECT_EQ(main.por.serverInfo.attributes.at("sec"), "S");

    std::string text;
    ASSERT_EQ(zoatest::stubOf(main.por)->getInterface("InvokeTest.IPlain", text), 0);
    const size_t at = text.find("__Thrift__");
    ASSERT_NE(at, std::string::npos) << text;
    const thr::ZOA_POR face = ThriftServerUtil::porFromString(text.substr(at + 10));
    EXPECT_EQ(face.serverInfo.attributes.at("sec"), "S");
    EXPECT_EQ(face.serverInfo.attributes.at("name"), "tbs_s");
    EXPECT_EQ(face.serverInfo.ep.port, registry().serverPort(1));
    EXPECT_EQ(zoatest::stubOf(face)->implementationName(), "Account");

    // Exported on its own, the same face has no implementation name to inherit.
    const zoatest::Export alone =
        zoatest::exportObject(bridge.data, "InvokeTest.IPlain", account.object.get());
    ASSERT_EQ(alone.result, 0);
    EXPECT_EQ(alone.por.serverInfo.attributes.at("sec"), "U");
    EXPECT_EQ(zoatest::stubOf(alone.por)->implementationName(), "InvokeTest.IPlain");

    for (const thr::ZOA_POR& por : {main.por, face, alone.por}) {
      const thr::StubRef stub = zoatest::stubOf(por);
      ASSERT_TRUE(stub);
      ZOA::Threading::RecursiveLock_20_0 lock(zoatest::tableLock());
      stub->releaseReference();
    }
    EXPECT_EQ(account.references(), 1);
    EXPECT_EQ(registry().stopServers(), 0);
  });
}

TEST(RegistrySecurity, StopServersCountsEveryFailedStop) {
  zoatest::inFreshProcess([] {
    prepareProcess("");
    // Nothing started: unsecure and kwe-secure count as failed, the secure one not at all.
    EXPECT_EQ(registry().stopServers(), 101);
    ASSERT_EQ(registry().startServer(3, nullptr), 0);
    EXPECT_EQ(registry().kid(), "0x00000003");
    EXPECT_EQ(registry().stopServers(), 0);
    EXPECT_EQ(registry().stopServers(), 101);  // a stopped server's stop fails
  });
}

// Regression: an export that started the secure server on demand (on a connection
// thread, say) while the cleanup stopped the servers stored that server after
// stopServers had looked for it, and the server went on serving stubs whose bridge data
// was gone. Here stopServers is called from inside the secure server's start; it must
// wait for the start and then stop that server with the others.
TEST(RegistrySecurity, SecureServerStartingWhileTheServersStopIsStoppedToo) {
  zoatest::inFreshProcess([] {
    ASSERT_EQ(zoatest::enterPrivateNetwork(), "");
    std::mutex mutex;
    std::condition_variable changed;
    bool launched = false;      // guarded by mutex
    bool stopped = false;       // guarded by mutex
    int32_t stopResult = -1;    // guarded by mutex
    std::thread stopper;
    zoatest::installTraceHook([&](const std::string& line) {
      if (line.find("T_Server::start: starting server tbs_s[") == std::string::npos) return;
      std::unique_lock<std::mutex> lock(mutex);
      if (launched) return;
      launched = true;
      stopper = std::thread([&] {
        const int32_t result = registry().stopServers();
        std::lock_guard<std::mutex> done(mutex);
        stopResult = result;
        stopped = true;
        changed.notify_all();
      });
      // Before the fix the stop ran to its end here, before the secure server was
      // stored; with the fix it waits for the start, and the bound only ends this wait.
      changed.wait_for(lock, std::chrono::seconds(1), [&] { return stopped; });
    });
    prepareProcess("gs");  // after the hook: the trace sink keeps the first logger it finds
    offerNamePairs({{"Calc", "*"}});
    ASSERT_EQ(registry().startServer(1, nullptr), 0);

    EXPECT_EQ(exportAndRead("Calc", "Calc.ICalc", kCalcInterface).sec, "S");
    std::thread joined;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(launched);
      joined = std::move(stopper);
    }
    joined.join();
    EXPECT_EQ(stopResult, 0);  // the unsecure, secure and kwe-secure servers each stopped
    const int32_t securePort = registry().serverPort(ThriftServerUtil::kSecuritySecure);
    ASSERT_NE(securePort, -1);
    zoatest::PortBlocker vacant(securePort);
    EXPECT_TRUE(vacant.ok()) << "the secure server still listens on " << securePort;
    // Once stopped, no export starts a server again.
    EXPECT_EQ(registry().stopServers(), 111);
  });
}

}  // namespace
