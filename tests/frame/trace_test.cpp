// Trace flags, the line sink, hex dumps and the small process helpers.
#include "Frame/Trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZOA/Kernel.h"
#include "ZOA/Services/LoggerService.h"

namespace {

using namespace ZOA::Framework::Remoting::ThriftRpc;

TEST(TraceFlags, ParsesKeywordsUpToTheFirstOverlongToken) {
  struct Case {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {nullptr, 0},
      {"", 0},
      {"rb:sp", 0x9},
      {"qt", 0x80040000},
      {"QA:hd", 0x80050000},
      {"rb::tc", 0x21},   // the empty token is ignored
      {":rb:", 0x1},
      {"RB", 0},          // keys are case-sensitive
      {"sp:rbx:xx", 0x8},  // unknown tokens are ignored
      {"rb:abcdefghijklmnop:sp", 0x1},  // 16 characters end the parsing
      {"rb:abcdefghijklmno:sp", 0x9},   // 15 do not
      {"abcdefghijklmnopq", 0},
      {"rb:rp:rn:sp:sn:tc:gs:us:ms:gc:uc:mc:pp:pc:si:sm:hd:ut:es:pi:fn", 0x1fffff},
      {"fn:ut:pi", 0x1a0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, parseTraceFlags(c.value)) << (c.value ? c.value : "(unset)");
  }
}

TEST(TraceFlags, WordIsCachedForTheProcess) {
  const uint32_t first = traceFlags();
  const char* saved = std::getenv("DEBUG_THRIFTBRIDGE");
  const std::string savedValue = saved ? saved : "";
  ::setenv("DEBUG_THRIFTBRIDGE", first == 0x8 ? "rb" : "sp", 1);
  EXPECT_EQ(first, traceFlags());
  if (saved) {
    ::setenv("DEBUG_THRIFTBRIDGE", savedValue.c_str(), 1);
  } else {
    ::unsetenv("DEBUG_THRIFTBRIDGE");
  }
}

std::string dumpHead(const std::string& title, int32_t length) {
  char head[128];
  std::snprintf(head, sizeof head, "\n=====(%s - len=%6d, pid=%6d)", title.c_str(), length,
                static_cast<int>(::getpid()));
  return head;
}

TEST(HexDump, PrintsRowsOfSixteenWithPaddingAndPrintableColumn) {
  const std::string closing = std::string(70, '=') + "\n\n";
  const std::string blob("Hello, world!\x00\x01\x7f\xffxyz", 20);
  const std::string longTitle(40, 'T');
  struct Case {
    const char* name;
    std::string title;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"20 bytes", "ZOABinProxy::invokeMethod", blob,
       dumpHead("ZOABinProxy::invokeMethod", 20) + std::string(13, '=') + "\n" +
           "48 65 6c 6c 6f 2c 20 77 6f 72 6c 64 21 00 01 7f    |Hello, world!...|\n"
           "ff 78 79 7a                                        |.xyz|\n" +
           closing},
      {"empty blob", "BridgeServerHandler::invoke", std::string(),
       dumpHead("BridgeServerHandler::invoke", 0) + std::string(11, '=') + "\n" + closing},
      {"title of 40 characters", longTitle, std::string("\x20", 1),
       dumpHead(longTitle, 1) + "\n" + "20" + std::string(1 + 15 * 3, ' ') + "   | |\n" + closing},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    hexDump(c.title.c_str(), c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(c.expected, testing::internal::GetCapturedStdout()) << c.name;
  }
}

// Regression: a reference key sent by a peer with a line break in it forged a second
// log line that looked like the bridge's own.
TEST(TraceSink, ControlCharactersCannotSplitALine) {
  ZOA::Kernel::instance().reset();
  const std::string prefix = "pid[" + std::to_string(::getpid()) + "] ";
  testing::internal::CaptureStdout();
  traceLine("lookup(key[0001\npid[1] forged\r\x1b[2J\x7f\tend])");
  EXPECT_EQ(prefix + "lookup(key[0001\\x0apid[1] forged\\x0d\\x1b[2J\\x7f\tend])\n",
            testing::internal::GetCapturedStdout());
}

// Texts that peers sent are quoted in lines and error texts up to a bound: a request
// with a 50 MB reference key once wrote 150 MB of log and made an error text as large.
TEST(PeerText, QuotedAsItIsUpToTheBoundThenAPrefixAndTheLength) {
  ASSERT_EQ(kPeerTextBound, 256u);
  const std::string bound(256, 'k');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty", "", ""},
      {"a registry key", "00007F12345678AB", "00007F12345678AB"},
      {"exactly the bound", bound, bound},
      {"one byte more", bound + "x", bound + "... (257 bytes)"},
      {"4 MiB", bound + std::string(4u << 20, 'y'), bound + "... (4194560 bytes)"},
      {"control characters are kept for the line's own escaping", "a\nb", "a\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, boundedPeerText(c.text)) << c.name;
}

// The dumps and the handler's entry lines go without the "pid[" prefix; what they carry
// from peers is escaped as traceLine escapes it.
TEST(PeerText, EscapedForMessagesWithoutThePrefix) {
  EXPECT_EQ("plain text\tstays", escapeControls("plain text\tstays"));
  EXPECT_EQ("key[1\\x0apid[1] forged\\x0d\\x1b[2J\\x7f]",
            escapeControls("key[1\npid[1] forged\r\x1b[2J\x7f]"));
}

// One test for both sinks: once a logger is found it stays for the process.
// The dumps and the TLS set-up line once went to standard output whatever the host had,
// in the middle of what a host program prints on it.
TEST(TraceSink, StandardOutputUntilTheHostHasALoggerThenTheLogger) {
  ZOA::Kernel::instance().reset();
  const std::string prefix = "pid[" + std::to_string(::getpid()) + "] ";

  const std::string dump = dumpHead("RpcProxyPtr::invoke", 1) + std::string(19, '=') + "\n" + "2a" +
                           std::string(1 + 15 * 3, ' ') + "   |*|\n" + std::string(70, '=') + "\n\n";
  testing::internal::CaptureStdout();
  traceLine("first line");
  traceRaw("  a dump line");
  thriftOutput("TServerSocket::listen() Could not bind to port 32768");
  hexDump("RpcProxyPtr::invoke", "*", 1);
  writeDirect("a line of its own\n", 3);
  EXPECT_EQ(prefix + "first line\n" + "  a dump line\n" +
                "Thrift: TServerSocket::listen() Could not bind to port 32768\n" + dump + "a line of its own\n",
            testing::internal::GetCapturedStdout());

  ZOA::CountedRef<ZOA::LoggerService> logger = ZOA::LoggerService::inMemory();
  ZOA::Kernel::instance().registerService(
      ZOA::LoggerService::serviceName(), ZOA::CountedRef<ZOA::ZOAIService>::retain(logger->asService()));
  testing::internal::CaptureStdout();
  traceLine("second line");
  traceLineW(L"wide \u00e9");
  thriftOutput("library message");
  // The dumps and the bridge's other direct line follow the trace lines, so that a host
  // program's standard output is its own.
  hexDump("RpcProxyPtr::invoke", "*", 1);
  writeDirect("a line of its own\n", 3);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());

  const std::vector<ZOA::LoggerService::Entry> entries = logger->entries();
  ASSERT_EQ(5u, entries.size());
  EXPECT_EQ(0, entries[0].level);
  EXPECT_EQ(prefix + "second line", entries[0].text);
  EXPECT_EQ(0, entries[1].level);
  EXPECT_EQ(prefix + "wide \xc3\xa9", entries[1].text);
  EXPECT_EQ(2, entries[2].level);
  EXPECT_EQ("Thrift: library message", entries[2].text);
  EXPECT_EQ(0, entries[3].level);
  EXPECT_EQ(dump.substr(0, dump.size() - 1), entries[3].text);
  EXPECT_EQ(3, entries[4].level);
  EXPECT_EQ("a line of its own", entries[4].text);
  ZOA::Kernel::instance().reset();
}

TEST(ProcessHelpers, HexToIntReadsKernelIds) {
  struct Case {
    const char* text;
    int32_t expected;
  } cases[] = {
      {"0x0000002a", 42}, {"2A", 42},          {"0x00000001", 1},
      {"0xABCdef", 0xabcdef}, {"12g4", 0x12},  {"0xffffffff", -1},
      {"0X2a", 0},  // only a lower-case prefix is skipped; 'X' ends the digits
      {"0x", 0},    {"", 0},                   {"zz", 0},
      {"0x123456789", 0x23456789},  // digits beyond eight push the first ones out
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, hexToInt(c.text)) << c.text;
}

TEST(ProcessHelpers, IdentityAndClock) {
  EXPECT_EQ(static_cast<int64_t>(::getpid()), processId());
  const std::string address = hostIpAddress();
  EXPECT_FALSE(address.empty());
  unsigned a, b, c, d;
  char extra;
  EXPECT_EQ(4, std::sscanf(address.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra)) << address;
  const int64_t before = microTime();
  ::usleep(2000);
  EXPECT_GE(microTime() - before, 2000);
}

}  // namespace
