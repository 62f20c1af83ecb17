// The opt-in fixed ports of the bridge servers ("TbServerPortU", "TbServerPortW",
// "TbServerPortS"): a server that takes its set port or fails at once when the port is
// taken, without scanning on. Each test that listens runs in a network namespace of its
// own.
#include <gtest/gtest.h>

#include <string>

#include "Server/PortSetting.h"
#include "Server/T_Server.h"
#include "server/ServerTestSupport.h"
#include "support/PrivateNetwork.h"

namespace {

namespace tr = ZOA::Framework::Remoting::ThriftRpc;
using tr::PortSetting;
using tr::T_Server;

// Below the kernel's ephemeral range (32768 to 60999), where a fixed port belongs.
constexpr int kFixedPort = 7401;

// The process's fixed port of a kind for one test (the setting is read when the library
// loads); the scan again afterwards.
class FixedPort {
 public:
  FixedPort(char kind, int32_t port) : m_setting(PortSetting::settingFor(kind)) {
    tr::BridgeSettings::process().setForTesting(m_setting, port);
  }
  ~FixedPort() { tr::BridgeSettings::process().setForTesting(m_setting, 0); }
  FixedPort(const FixedPort&) = delete;
  FixedPort& operator=(const FixedPort&) = delete;

 private:
  const tr::BridgeSettings::Setting m_setting;
};

// The texts are read with the other settings (tests/frame/bridge_settings_test.cpp).
TEST(PortSettingTest, EachKindHasASettingOfItsOwn) {
  EXPECT_EQ(PortSetting::nameFor('U'), "TbServerPortU");
  EXPECT_EQ(PortSetting::nameFor('W'), "TbServerPortW");
  EXPECT_EQ(PortSetting::nameFor('S'), "TbServerPortS");
  FixedPort w('W', 7402);
  EXPECT_EQ(PortSetting::portFor('W'), 7402);
  EXPECT_EQ(PortSetting::portFor('U'), 0);
  EXPECT_EQ(PortSetting::portFor('S'), 0);
}

class FixedPortServer : public ::testing::Test {
 protected:
  void SetUp() override { ZOA_ENTER_PRIVATE_NETWORK(); }
};

TEST_F(FixedPortServer, ListensOnTheSetPortAndLeavesTheScanAlone) {
  FixedPort fixed('U', kFixedPort);
  T_Server server("tbs_u", 'U');
  ASSERT_EQ(server.start(0, nullptr), 0);
  EXPECT_EQ(server.port(), kFixedPort);
  EXPECT_EQ(server.state(), T_Server::Up);
  // Nothing was opened on the scan's first port.
  zoatest::PortBlocker firstScanned(32768);
  EXPECT_TRUE(firstScanned.ok());
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(FixedPortServer, ATakenSetPortFailsTheStartWithoutScanning) {
  FixedPort fixed('U', kFixedPort);
  zoatest::PortBlocker taken(kFixedPort);
  ASSERT_TRUE(taken.ok());
  T_Server server("tbs_u", 'U');
  testing::internal::CaptureStdout();
  const int32_t result = server.start(0, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(server.state(), T_Server::Failed);
  // Written whatever the trace classes are: the operator's port is not to be had.
  EXPECT_TRUE(zoatest::hasLine(out, zoatest::pidPrefix() + "*** T_Server::start: server tbs_u failed to listen to port " +
                                        std::to_string(kFixedPort) +
                                        " set by TbServerPortU; no other port is tried, pid=" +
                                        std::to_string(tr::processId())))
      << out;
  zoatest::PortBlocker firstScanned(32768);
  EXPECT_TRUE(firstScanned.ok()) << "the server scanned on after its set port";
}

TEST_F(FixedPortServer, AnExplicitPortWinsOverTheSetting) {
  FixedPort fixed('U', kFixedPort);
  T_Server server("tbs_u", 'U');
  ASSERT_EQ(server.start(kFixedPort + 1, nullptr), 0);
  EXPECT_EQ(server.port(), kFixedPort + 1);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
