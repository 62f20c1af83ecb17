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

// Each bound with its range and what its notes say (the ports and the switches below).
TEST(BridgeSettings, EveryBoundHasItsRangeAndItsNotes) {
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
  static_assert(sizeof settings / sizeof settings[0] == BridgeSettings::kServerPortU, "every bound");
  for (const auto& s : settings) {
    SCOPED_TRACE(s.name);
    const BridgeSettings::Rule& rule = BridgeSettings::rule(s.setting);
    EXPECT_STREQ(rule.name, s.name);
    EXPECT_EQ(rule.form, BridgeSettings::Form::kBound);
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

// A fixed port is a whole number from 1 to 65535; anything else leaves it to the scan.
TEST(BridgeSettings, APortIsAWholePortNumberAndNothingElse) {
  const std::string refused = "\" is not a port number from 1 to 65535: the server takes the first free port from 32768";
  const struct {
    const char* text;
    int32_t port;
    const char* noteText;  // the text as the note quotes it; null: no note
  } table[] = {
      {"", 0, nullptr},      {"7401", 7401, nullptr}, {"1", 1, nullptr},       {"65535", 65535, nullptr},
      {"+7401", 7401, nullptr}, {" 7401", 7401, nullptr}, {"0", 0, "0"},      {"-1", 0, "-1"},
      {"65536", 0, "65536"}, {"99999999999999999999", 0, "99999999999999999999"}, {"7401 ", 0, "7401 "},
      {"7401/tcp", 0, "7401/tcp"}, {"http", 0, "http"}, {"74\n01", 0, "74\\x0a01"},
  };
  for (const BridgeSettings::Setting setting :
       {BridgeSettings::kServerPortU, BridgeSettings::kServerPortW, BridgeSettings::kServerPortS}) {
    const BridgeSettings::Rule& rule = BridgeSettings::rule(setting);
    SCOPED_TRACE(rule.name);
    EXPECT_EQ(rule.form, BridgeSettings::Form::kPort);
    for (const auto& row : table) {
      std::string note = "unchanged";
      EXPECT_EQ(BridgeSettings::parse(rule, row.text, &note), row.port) << "'" << row.text << "'";
      EXPECT_EQ(note, row.noteText ? rule.name + std::string("=\"") + row.noteText + refused : "")
          << "'" << row.text << "'";
    }
  }
}

// A switch is on for "1" alone; empty and "0" are off without a note.
TEST(BridgeSettings, ASwitchTakesOnlyEmptyZeroAndOne) {
  const struct {
    BridgeSettings::Setting setting;
    const char* off;
  } switches[] = {
      {BridgeSettings::kReclaimDeadPeers, "dead peers' references are not reclaimed"},
      {BridgeSettings::kUniqueKernelIds, "a restarted peer's earlier run is reclaimed only on kernel event 3"},
  };
  static_assert(sizeof switches / sizeof switches[0] + BridgeSettings::kReclaimDeadPeers == BridgeSettings::kSettingCount,
                "every setting is a bound, a port or a switch");
  const struct {
    const char* text;
    int32_t on;
    const char* noteText;  // null: no note
  } cases[] = {
      {"", 0, nullptr},  {"0", 0, nullptr}, {"1", 1, nullptr},   {"yes", 0, "yes"},
      {"01", 0, "01"},   {"1 ", 0, "1 "},   {"2", 0, "2"},       {"\n1", 0, "\\x0a1"},
  };
  for (const auto& sw : switches) {
    const BridgeSettings::Rule& rule = BridgeSettings::rule(sw.setting);
    SCOPED_TRACE(rule.name);
    EXPECT_EQ(rule.form, BridgeSettings::Form::kSwitch);
    for (const auto& c : cases) {
      std::string note = "unchanged";
      EXPECT_EQ(BridgeSettings::parse(rule, c.text, &note), c.on) << c.text;
      EXPECT_EQ(note, c.noteText ? rule.name + std::string("=\"") + c.noteText + "\" is not 0 or 1: " + sw.off : "")
          << c.text;
    }
  }
}

TEST(BridgeSettings, ReadsEverySettingAndNamesItsReaderInTheNotes) {
  const std::map<std::string, std::string> values = {
      {"TbCnxnCallTimeoutMs", "500"},  {"TbServerIdleTimeoutMs", "soon"}, {"TbServerMaxConnections", "0"},
      {"TbServerStopTimeoutMs", "250"}, {"TbTcpKeepAliveSec", "40000"},   {"TbServerPortW", "7402"},
      {"TbServerPortS", "7403/tcp"},   {"TbReclaimDeadPeers", "1"},         {"TbUniqueKernelIds", "yes"},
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
  EXPECT_EQ(settings.value(BridgeSettings::kServerPortU), 0);
  EXPECT_EQ(settings.value(BridgeSettings::kServerPortW), 7402);
  EXPECT_EQ(settings.value(BridgeSettings::kServerPortS), 0);
  EXPECT_EQ(settings.value(BridgeSettings::kReclaimDeadPeers), 1);
  EXPECT_EQ(settings.value(BridgeSettings::kUniqueKernelIds), 0);
  const std::vector<std::string> expected = {
      "*** T_Server: TbServerIdleTimeoutMs=\"soon\" is not a whole number of milliseconds: server connections have "
      "no idle time-out",
      "*** T_Server: TbServerMaxConnections=\"0\" is not positive: servers take every connection",
      "*** ThriftRpcBridge: TbTcpKeepAliveSec=\"40000\" is above 32767: keepalive starts after 32767 s without "
      "traffic",
      "*** T_Server: TbServerPortS=\"7403/tcp\" is not a port number from 1 to 65535: the server takes the first "
      "free port from 32768",
      "*** ThriftRpcBridge: TbUniqueKernelIds=\"yes\" is not 0 or 1: a restarted peer's earlier run is reclaimed "
      "only on kernel event 3",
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
