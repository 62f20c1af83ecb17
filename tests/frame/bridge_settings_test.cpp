// The bridge's opt-in bounds: every setting read by the one parser, with its range and
// the notes of unusable texts; the process's settings read at load, and their notes
// written once, at the first borrow or the first server start, whichever comes first.
#include "Frame/BridgeSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Client/ThriftClientUtil.h"
#include "Server/T_Server.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"
#include "support/ClosedPort.h"
#include "support/ScopedEnv.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using thr::BridgeSettings;

std::string quoted(const char* name, const std::string& text) { return std::string(name) + "=\"" + text + "\""; }

// Each setting with its range and what its notes say.
TEST(BridgeSettings, EverySettingHasItsRangeAndItsNotes) {
  const struct {
    BridgeSettings::Setting setting;
    const char* name;
    int32_t maximum;
    const char* unit;
    const char* off;
    const char* capped;
  } settings[] = {
      {BridgeSettings::kConnectTimeoutMs, "TbCnxnConnectTimeoutMs", 600000, "milliseconds",
       "connects have no time-out", "connects time out after 600000 ms"},
      {BridgeSettings::kCallTimeoutMs, "TbCnxnCallTimeoutMs", 3600000, "milliseconds", "calls have no deadline",
       "a call's deadline is 3600000 ms"},
      {BridgeSettings::kServerIdleTimeoutMs, "TbServerIdleTimeoutMs", 86400000, "milliseconds",
       "server connections have no idle time-out", "server connections are closed after 86400000 ms without a request"},
      {BridgeSettings::kServerMaxConnections, "TbServerMaxConnections", 1000000, "connections",
       "servers take every connection", "each server serves at most 1000000 connections"},
      {BridgeSettings::kServerStopTimeoutMs, "TbServerStopTimeoutMs", 3600000, "milliseconds",
       "a stop waits for every connection", "a stop waits at most 3600000 ms for its connections"},
      {BridgeSettings::kTcpKeepAliveSec, "TbTcpKeepAliveSec", 32767, "seconds", "sockets have no keepalive",
       "keepalive starts after 32767 s without traffic"},
  };
  static_assert(sizeof settings / sizeof settings[0] == BridgeSettings::kSettingCount, "every setting");
  for (const auto& s : settings) {
    SCOPED_TRACE(s.name);
    const BridgeSettings::Rule& rule = BridgeSettings::rule(s.setting);
    EXPECT_STREQ(rule.name, s.name);
    const std::string top = std::to_string(s.maximum);
    const std::string above = std::to_string(int64_t{s.maximum} + 1);
    const struct {
      std::string text;
      int32_t value;
      std::string note;
    } cases[] = {
        {"", 0, ""},
        {"1", 1, ""},
        {"+25", 25, ""},
        {" 25", 25, ""},
        {top, s.maximum, ""},
        {"abc", 0, quoted(s.name, "abc") + " is not a whole number of " + s.unit + ": " + s.off},
        {"25ms", 0, quoted(s.name, "25ms") + " is not a whole number of " + s.unit + ": " + s.off},
        {"2.5", 0, quoted(s.name, "2.5") + " is not a whole number of " + s.unit + ": " + s.off},
        {"25 ", 0, quoted(s.name, "25 ") + " is not a whole number of " + s.unit + ": " + s.off},
        {"0", 0, quoted(s.name, "0") + " is not positive: " + s.off},
        {"-5", 0, quoted(s.name, "-5") + " is not positive: " + s.off},
        {above, s.maximum, quoted(s.name, above) + " is above " + top + ": " + s.capped},
        {"99999999999999999999", s.maximum,
         quoted(s.name, "99999999999999999999") + " is above " + top + ": " + s.capped},
        {"a\nb", 0, quoted(s.name, "a\\x0ab") + " is not a whole number of " + s.unit + ": " + s.off},
    };
    for (const auto& c : cases) {
      std::string note = "unchanged";
      EXPECT_EQ(BridgeSettings::parse(rule, c.text, &note), c.value) << "\"" << c.text << "\"";
      EXPECT_EQ(note, c.note) << "\"" << c.text << "\"";
    }
  }
  // The pool's own reader of its setup time-out is the same parser.
  std::string note;
  EXPECT_EQ(thr::ThriftClientUtil::parseConnectTimeout("700000", &note), 600000);
  EXPECT_EQ(note, "TbCnxnConnectTimeoutMs=\"700000\" is above 600000: connects time out after 600000 ms");
}

TEST(BridgeSettings, ReadsEverySettingAndNamesItsReaderInTheNotes) {
  const std::map<std::string, std::string> values = {
      {"TbCnxnCallTimeoutMs", "500"},  {"TbServerIdleTimeoutMs", "soon"}, {"TbServerMaxConnections", "0"},
      {"TbServerStopTimeoutMs", "250"}, {"TbTcpKeepAliveSec", "40000"},
  };
  const BridgeSettings settings = BridgeSettings::read([&](const char* name) {
    const auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
  });
  EXPECT_EQ(settings.value(BridgeSettings::kConnectTimeoutMs), 0);
  EXPECT_EQ(settings.value(BridgeSettings::kCallTimeoutMs), 500);
  EXPECT_EQ(settings.value(BridgeSettings::kServerIdleTimeoutMs), 0);
  EXPECT_EQ(settings.value(BridgeSettings::kServerMaxConnections), 0);
  EXPECT_EQ(settings.value(BridgeSettings::kServerStopTimeoutMs), 250);
  EXPECT_EQ(settings.value(BridgeSettings::kTcpKeepAliveSec), 32767);
  const std::vector<std::string> expected = {
      "*** T_Server: TbServerIdleTimeoutMs=\"soon\" is not a whole number of milliseconds: server connections have "
      "no idle time-out",
      "*** T_Server: TbServerMaxConnections=\"0\" is not positive: servers take every connection",
      "*** ThriftRpcBridge: TbTcpKeepAliveSec=\"40000\" is above 32767: keepalive starts after 32767 s without "
      "traffic",
  };
  EXPECT_EQ(settings.notes(), expected);
}

// The process reads its settings when the library is loaded, and writes the notes once,
// at whichever comes first of the first borrow and the first server start.
TEST(BridgeSettings, TheProcessWritesItsNotesOnceAtTheFirstBorrowOrServerStart) {
  for (const bool serverFirst : {true, false}) {
    SCOPED_TRACE(serverFirst ? "server first" : "borrow first");
    zoatest::ScopedEnv env;
    env.set("TbCnxnCallTimeoutMs", "-1");
    env.set("TbServerStopTimeoutMs", "later");
    // The child is a new copy of the program: its settings were read at its load.
    zoatest::inFreshProcess([serverFirst] {
      zoatest::traceCapture();
      const BridgeSettings& settings = BridgeSettings::process();
      EXPECT_EQ(settings.value(BridgeSettings::kCallTimeoutMs), 0);
      ASSERT_EQ(settings.notes().size(), 2u);
      zoatest::ClosedPort closed;
      thr::ZOA_POR por;
      por.serverInfo.ep.addr = "127.0.0.1";
      por.serverInfo.ep.port = closed.port();
      por.serverInfo.attributes = {{"sec", "U"}, {"kid", "0x0000002a"}, {"sst", "000000000001"}};
      const auto borrow = [&] { zoatest::thrown([&] { thr::ThriftClientUtil::instance().getConnection(por); }); };
      thr::T_Server server("tbs_u", 'U');
      if (!serverFirst) borrow();
      EXPECT_EQ(server.start(0, nullptr), 0);
      borrow();
      server.stop();
      for (const std::string& note : settings.notes()) {
        int seen = 0;
        for (const std::string& line : zoatest::traceCapture().lines()) seen += line == zoatest::pidPrefix() + note;
        EXPECT_EQ(seen, 1) << note << "\n" << zoatest::tracedLines();
      }
    });
  }
}

}  // namespace
