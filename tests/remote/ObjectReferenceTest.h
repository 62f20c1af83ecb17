#pragma once
// The fixture of the tests of objects that cross processes, with the test process's proxy
// optimisation as its program was built (the two programs differ only in that).
#include <gtest/gtest.h>

#include "remote/ProcessAccounts.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "server/RegistryTestSupport.h"
#include "support/ScratchDir.h"

namespace zoatest {

template <bool kOptimized>
class ObjectReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOA_REQUIRE_NETNS();
    ASSERT_EQ("", bridge.failure());
    ASSERT_EQ(kOptimized, kTestProcessProxyOptimization) << "built into the wrong test program";
  }

  static void expectReady(const ServingHost& host) {
    ASSERT_TRUE(host.ready()) << host.output();
    ASSERT_EQ(1u, host.references().size()) << host.output();
  }

  // Nothing that the test made stays in this process: its stubs and proxies are gone and
  // every host block it took is free.
  static void expectNothingLeftHere(const TestProcessAccounts& accounts) {
    EXPECT_TRUE(accounts.waitForExtraObjects(0)) << accounts.extraObjects() << " objects left";
    EXPECT_EQ(0, accounts.extraBlocks());
  }

  RemoteBridge& bridge = RemoteBridge::instance();
  ScratchDir scratch;
};

}  // namespace zoatest
