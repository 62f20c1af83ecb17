// The kernel object and the host entry points that find its services.
#include "ZOA/Kernel.h"

#include <gtest/gtest.h>

#include "ZOA/HostResultCodes.h"
#include "ZOA/InterfaceCast.h"
#include "ZOA/Services/EnvironmentRegistryService.h"
#include "ZOA/Services/GeneralRemotingRemoteService.h"
#include "ZOA/Services/LoggerService.h"
#include "ZOA/Services/MessageDispatcherService.h"
#include "support/ScopedEnv.h"

namespace {

using zoatest::ScopedEnv;

// The kernel is one instance for the whole process, so it is reset before and after each test;
// otherwise services registered by one test would be found by the next.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override { ZOA::Kernel::instance().reset(); }
  void TearDown() override { ZOA::Kernel::instance().reset(); }

  // Takes a counted reference of its own on the service, so the kernel's registration and the
  // test's local holder each keep the object alive.
  static ZOA::CountedRef<ZOA::ZOAIService> asService(ZOA::ZOAIService* s) {
    return ZOA::CountedRef<ZOA::ZOAIService>::retain(s);
  }
  // Members are built before SetUp and destroyed after TearDown, so these settings cover both
  // resets and the whole test body. A test that needs a variable puts its own ScopedEnv on top,
  // which ends with the body.
  ScopedEnv m_noLog{"ZOA_LOG", nullptr};
  ScopedEnv m_noLogFile{"ZOA_LOG_FILE", nullptr};
  ScopedEnv m_noTables{"ZOA_MSG_TABLES", nullptr};
  ScopedEnv m_noPairs{"ZOA_SECURE_NAME_PAIRS", nullptr};
  ScopedEnv m_noPairsFile{"ZOA_SECURE_NAME_PAIRS_FILE", nullptr};
};

TEST_F(KernelTest, ServicesByNameReplaceAndUnregister) {
  ZOA::Kernel& kernel = ZOA::Kernel::instance();
  auto first = ZOA::LoggerService::inMemory();
  auto second = ZOA::LoggerService::inMemory();
  kernel.registerService("Test.Logger", asService(first->asService()));
  EXPECT_EQ(ZOA::getZOAService_20("Test.Logger", "", "").get(), first->asService());
  // Registering under a name already in use replaces the earlier service instead of failing.
  kernel.registerService("Test.Logger", asService(second->asService()));
  EXPECT_EQ(ZOA::getZOAService_20("Test.Logger", "", "").get(), second->asService());
  // An unknown name gives an empty reference, not an exception.
  EXPECT_FALSE(ZOA::getZOAService_20("Test.Other", "", ""));
  kernel.unregisterService("Test.Logger");
  EXPECT_FALSE(kernel.findService("Test.Logger"));
  // Registration needs both a non-empty name and a non-null service; either one missing throws.
  EXPECT_THROW(kernel.registerService("", asService(first->asService())), ZOA::ZOASystemException_20);
  EXPECT_THROW(kernel.registerService("Test.Null", ZOA::CountedRef<ZOA::ZOAIService>()), ZOA::ZOASystemException_20);
}

// reset clears the kernel id as well as the services: 0x2a goes back to 0.
TEST_F(KernelTest, KernelIdAndReset) {
  ZOA::Kernel::instance().setKernelId(0x2a);
  EXPECT_EQ(ZOA::getZOAKernelID_20(), 0x2au);
  ZOA::Kernel::instance().reset();
  EXPECT_EQ(ZOA::getZOAKernelID_20(), 0u);
}

// The provider answers with result codes instead of throwing, and tells an unknown name apart from
// a known name whose filter does not match.
TEST_F(KernelTest, ServiceProviderFindsByNameForTheMasterKernelOnly) {
  auto registry = ZOA::makeService<ZOA::EnvironmentRegistryService>();
  ZOA::Kernel::instance().registerService("ZOA.Framework.EnvironmentRegistry", asService(registry->asService()));
  auto provider = ZOA::getServiceProvider_20();
  ASSERT_TRUE(provider);

  ZOA::CountedRef<ZOA::ZOAIService> found;
  EXPECT_EQ(provider->getService("ZOA.Framework.EnvironmentRegistry", "SA.kernel=master", found).errorCode, 0u);
  EXPECT_EQ(found.get(), registry->asService());
  // One reference serves both failing lookups, so it must still be empty after each of them.
  ZOA::CountedRef<ZOA::ZOAIService> none;
  EXPECT_EQ(provider->getService("ZOA.Framework.Nothing", "SA.kernel=master", none).errorCode,
            ZOA::HostCodes::kServiceNotFound);
  EXPECT_FALSE(none);
  // The name is registered here; only the filter value differs from the successful call, so the
  // code must be the one for the filter.
  EXPECT_EQ(provider->getService("ZOA.Framework.EnvironmentRegistry", "SA.kernel=other", none).errorCode,
            ZOA::HostCodes::kServiceFilterNotMatched);
  EXPECT_FALSE(none);
}

TEST_F(KernelTest, KernelAccessFindsTheFirstServiceImplementingTheInterface) {
  // The access object is fetched before anything is registered and used again later, so it has to
  // look at the kernel's current services on each lookup.
  auto access = ZOA::getKernelAccessInterface_20_0();
  ZOA::CountedRef<ZOA::ZOAILoggerInterface> logger;
  EXPECT_EQ(access->lookupService(logger).errorCode, ZOA::HostCodes::kInterfaceNotFound);
  EXPECT_FALSE(logger);

  auto dispatcher = ZOA::makeService<ZOA::MessageDispatcherService>();
  auto first = ZOA::LoggerService::inMemory();
  auto second = ZOA::LoggerService::inMemory();
  // The dispatcher comes first but is no logger, so the lookup has to pass over it. The names sort
  // in the order of registration, so B.Logger is the first match by either order.
  ZOA::Kernel::instance().registerService("A.Dispatcher", asService(dispatcher->asService()));
  ZOA::Kernel::instance().registerService("B.Logger", asService(first->asService()));
  ZOA::Kernel::instance().registerService("C.Logger", asService(second->asService()));
  ASSERT_EQ(access->lookupService(logger).errorCode, 0u);
  ASSERT_TRUE(logger);
  // Writing through the interface shows which object was found: the line must land in the first
  // logger, and the second must stay empty.
  logger->log("through kernel access", 0);
  EXPECT_EQ(first->lines(), std::vector<std::string>{"through kernel access"});
  EXPECT_TRUE(second->lines().empty());
}

TEST_F(KernelTest, StandardServicesAreInstalledUnderTheirNamesAndCastAsTheBridgeDoes) {
  ZOA::Kernel::instance().installStandardServices();
  EXPECT_FALSE(ZOA::getZOAService_20(ZOA::LoggerService::serviceName(), "", "")) << "no logger unless configured";
  // The cast goes from the general service pointer to the specific interface, the route a bridge
  // takes, so a service registered under the wrong name would show here.
  auto tables = ZOA::interfaceCast<ZOA::ZOAIMsgTableManagerInterface>(
      ZOA::getZOAService_20("ZOA.Framework.MessageDispatcher", "", "").get(), true);
  uint32_t id = 0;
  // The default tables are present even though the fixture configures no message tables.
  EXPECT_EQ(tables->getTableId(icu::UnicodeString("ZOA.Kernel"), &id).errorCode, 0u);
  EXPECT_EQ(id, 1u);

  ZOA::CountedRef<ZOA::ZOAIService> registry;
  ASSERT_EQ(ZOA::getServiceProvider_20()
                ->getService("ZOA.Framework.EnvironmentRegistry", "SA.kernel=master", registry)
                .errorCode,
            0u);
  EXPECT_TRUE(ZOA::interfaceCast<ZOA::ZOAIEnvironmentRegistryInterface>(registry.get(), true));
  EXPECT_TRUE(ZOA::interfaceCast<ZOA::ZOAIGeneralRemotingRemoteInterface>(
      ZOA::getZOAService_20("ZOA.Framework.GeneralRemotingRemote", "", "").get(), true));

  // With no logger configured the lookup by interface must fail too, in line with the empty result
  // by name above.
  ZOA::CountedRef<ZOA::ZOAILoggerInterface> logger;
  EXPECT_NE(ZOA::getKernelAccessInterface_20_0()->lookupService(logger).errorCode, 0u);
}

TEST_F(KernelTest, StandardLoggerFromTheEnvironment) {
  // Has to be set before installStandardServices, which decides at that point whether a logger is
  // registered.
  ScopedEnv log("ZOA_LOG", "stderr");
  ZOA::Kernel::instance().installStandardServices();
  ZOA::CountedRef<ZOA::ZOAILoggerInterface> logger;
  EXPECT_EQ(ZOA::getKernelAccessInterface_20_0()->lookupService(logger).errorCode, 0u);
  EXPECT_TRUE(logger);
}

// Installation is all or nothing. A fault in the secure name pairs must also keep out services
// that do not use that setting, such as the message dispatcher, so the whole configuration has to
// be read before the first registration.
TEST_F(KernelTest, MalformedConfigurationInstallsNothing) {
  ScopedEnv pairs("ZOA_SECURE_NAME_PAIRS", "Calc:*,broken");
  EXPECT_THROW(ZOA::Kernel::instance().installStandardServices(), ZOA::ZOASystemException_20);
  EXPECT_FALSE(ZOA::getZOAService_20("ZOA.Framework.MessageDispatcher", "", ""));
  EXPECT_FALSE(ZOA::getZOAService_20("ZOA.Framework.EnvironmentRegistry", "", ""));
}

}  // namespace
