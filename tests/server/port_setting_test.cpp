// The opt-in fixed ports of the bridge servers ("TbServerPortU", "TbServerPortW",
// "TbServerPortS"): how a setting's text is read, and a server that takes its set port
// or fails at once when the port is taken, without scanning on. Each test that listens
// runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <string>

#include "Server/PortSetting.h"
#include "Server/T_Server.h"
#include "server/ServerTestSupport.h"
#include "support/PrivateNetwork.h"
#include "support/ScopedEnv.h"

namespace {

namespace tr = ZOA::Framework::Remoting::ThriftRpc;
using tr::PortSetting;
using tr::T_Server;

// Below the kernel's ephemeral range (32768 to 60999), where a fixed port belongs.
constexpr int kFixedPort = 7401;

TEST(PortSettingTest, ReadsAWholePortNumberAndNothingElse) {
  const std::string unset = "";
  const std::string refused = "\" is not a port number from 1 to 65535: the server takes the first free port from 32768";
  const struct {
    const char* text;
    int32_t port;
    const char* noteText;  // the text as the note quotes it; null: no note
  } table[] = {
      {"", 0, nullptr},
      {"7401", 7401, nullptr},
      {"1", 1, nullptr},
      {"65535", 65535, nullptr},
      {"+7401", 7401, nullptr},
      {" 7401", 7401, nullptr},
      {"0", 0, "0"},
      {"-1", 0, "-1"},
      {"65536", 0, "65536"},
      {"99999999999999999999", 0, "99999999999999999999"},
      {"7401 ", 0, "7401 "},
      {"7401/tcp", 0, "7401/tcp"},
      {"http", 0, "http"},
      {"74\n01", 0, "74\\x0a01"},
  };
  for (const auto& row : table) {
    const PortSetting setting = PortSetting::parse("TbServerPortU", row.text);
    EXPECT_EQ(setting.port, row.port) << "'" << row.text << "'";
    const std::string note = row.noteText ? "TbServerPortU=\"" + std::string(row.noteText) + refused : unset;
    EXPECT_EQ(setting.note, note) << "'" << row.text << "'";
  }
  EXPECT_EQ(PortSetting::nameFor('U'), "TbServerPortU");
  EXPECT_EQ(PortSetting::nameFor('W'), "TbServerPortW");
  EXPECT_EQ(PortSetting::nameFor('S'), "TbServerPortS");
}

TEST(PortSettingTest, OneKindsSettingLeavesTheOthersToTheScan) {
  zoatest::ScopedEnv env;
  env.set("TbServerPortW", "7402");
  env.unset("TbServerPortU");
  env.unset("TbServerPortS");
  EXPECT_EQ(PortSetting::forKind('W').port, 7402);
  EXPECT_EQ(PortSetting::forKind('U').port, 0);
  EXPECT_EQ(PortSetting::forKind('S').port, 0);
}

class FixedPortServer : public ::testing::Test {
 protected:
  void SetUp() override { ZOA_ENTER_PRIVATE_NETWORK(); }
};

TEST_F(FixedPortServer, ListensOnTheSetPortAndLeavesTheScanAlone) {
  zoatest::ScopedEnv env("TbServerPortU", std::to_string(kFixedPort).c_str());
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
  zoatest::ScopedEnv env("TbServerPortU", std::to_string(kFixedPort).c_str());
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

TEST_F(FixedPortServer, ASettingThatIsNoPortIsNotedAndTheScanRuns) {
  zoatest::ScopedEnv env("TbServerPortU", "7401/tcp");
  T_Server server("tbs_u", 'U');
  testing::internal::CaptureStdout();
  const int32_t result = server.start(0, nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(result, 0);
  EXPECT_EQ(server.port(), 32768);
  EXPECT_TRUE(zoatest::hasLine(out, zoatest::pidPrefix() +
                                        "*** T_Server::start: TbServerPortU=\"7401/tcp\" is not a port number from 1 "
                                        "to 65535: the server takes the first free port from 32768"))
      << out;
  EXPECT_EQ(server.stop(), 0);
}

TEST_F(FixedPortServer, AnExplicitPortWinsOverTheSetting) {
  zoatest::ScopedEnv env("TbServerPortU", std::to_string(kFixedPort).c_str());
  T_Server server("tbs_u", 'U');
  ASSERT_EQ(server.start(kFixedPort + 1, nullptr), 0);
  EXPECT_EQ(server.port(), kFixedPort + 1);
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
