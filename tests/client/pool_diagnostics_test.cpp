// The connection pool's diagnostic texts: the connection line in both forms, the
// connection map and pool dumps, and the trace lines and blocks that the pool writes
// under its trace classes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Client/ConnectionPool.h"
#include "Client/PooledConnection.h"
#include "Client/ThriftClientUtil.h"
#include "Frame/Trace.h"
#include "Server/T_Server.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"
#include "support/TestCertificates.h"
#include "ZOA/Kernel.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using thr::BridgeServerClient;
using thr::ConnectionPool;
using thr::PooledConnection;
using thr::ThriftClientUtil;
using thr::ZOA_POR;

ZOA_POR peerReference() {
  ZOA_POR por;
  por.serverInfo.ep.addr = "10.1.2.3";
  por.serverInfo.ep.port = 32768;
  por.serverInfo.attributes = {{"sec", "W"}, {"pid", "01234"}, {"kid", "0x0000002a"}, {"sst", "000000000042"}};
  return por;
}

// Makes a connection with no client behind it, which is enough for the text output. The pool is
// passed as a bare pointer and supplies the peer's part of the line, so it must outlive the
// connection.
std::unique_ptr<PooledConnection> connection(ConnectionPool& pool, bool busy, int32_t lastUsed,
                                             int32_t localKernelId, const std::string& impl,
                                             const std::string& intf) {
  auto made = std::make_unique<PooledConnection>(&pool, nullptr, localKernelId);
  made->busy = busy;
  made->lastUsed = lastUsed;
  made->implName = impl;
  made->intfName = intf;
  return made;
}

// Pads the pid with spaces to at least five columns, so pid 42 becomes three spaces and 42. The
// peer's pid in the tag is different: it is an attribute string printed as it stands, zeros
// included.
std::string pidField() {
  char text[16];
  std::snprintf(text, sizeof text, "%5d", static_cast<int>(thr::processId()));
  return text;
}

TEST(PoolDiagnostics, ConnectionLines) {
  ConnectionPool peer(peerReference());
  ConnectionPool bare{ZOA_POR()};
  const struct {
    ConnectionPool* pool;
    bool busy;
    int32_t lastUsed;
    int32_t localKernelId;
    const char* impl;
    const char* intf;
    const char* prefix;
    bool fullForm;
    const char* line;
  } cases[] = {
      {&peer, true, 123456, 5, "Impl.A", "Intf.B", "    ", false,
       "    [10.1.2.3:32768.W-P01234-K0x0000002a-S000000000042]  busy        123456  Impl.A - Intf.B"},
      {&peer, false, -5, 5, "NA", "NA", "closing: ", false,
       "closing: [10.1.2.3:32768.W-P01234-K0x0000002a-S000000000042]  free            -5  NA - NA"},
      {&bare, false, 0, 5, "NA", "NA", "", false, "[:0.-P-K-S]  free             0  NA - NA"},
      // Idle, with the names of its last call kept for the next one: shown as "NA".
      {&peer, false, 7, 5, "Impl.A", "Intf.B", "    ", false,
       "    [10.1.2.3:32768.W-P01234-K0x0000002a-S000000000042]  free             7  NA - NA"},
      {&peer, false, 7, 5, "Impl.A", "Intf.B", "", true, "    conxn[KID=0x00000005 -> KID=0x0000002a] W free NA - NA"},
      {&peer, true, 123456, 5, "Impl.A", "Intf.B", "    ", true,
       "    conxn[KID=0x00000005 -> KID=0x0000002a] W busy Impl.A - Intf.B"},
      {&peer, false, 0, -1, "NA", "NA", "closing: ", true, "    conxn[KID=0xffffffff -> KID=0x0000002a] W free NA - NA"},
      {&bare, false, 0, 0, "NA", "NA", "", true, "    conxn[KID=0x00000000 -> KID=]  free NA - NA"},
  };
  for (const auto& c : cases) {
    auto made = connection(*c.pool, c.busy, c.lastUsed, c.localKernelId, c.impl, c.intf);
    EXPECT_EQ(made->line(c.prefix, c.fullForm), c.line);
  }
}

// Checks the same two entries in both forms, then an empty map. The head and the summary are the
// same in both forms, so only the connection rows differ.
TEST(PoolDiagnostics, ConnectionMapDump) {
  ConnectionPool peer(peerReference());
  ThriftClientUtil::ConnectionMap map;
  // The map's keys are only compared, never followed.
  map[reinterpret_cast<const BridgeServerClient*>(0x1000)] = connection(peer, true, 77, 5, "I", "F");
  map[reinterpret_cast<const BridgeServerClient*>(0x2000)] = connection(peer, false, 66, 5, "NA", "NA");
  // The summary pads each count to three columns, and busy and free add up to the total, here 1 +
  // 1 = 2. The head carries this process's pid, so the text has to be built at run time.
  const std::string expected =
      "\n"
      "  -----(connection map - pid=" + pidField() +
      ")----key----------------------stat---last_time_used-----interface-----\n"
      "    [10.1.2.3:32768.W-P01234-K0x0000002a-S000000000042]  busy            77  I - F\n"
      "    [10.1.2.3:32768.W-P01234-K0x0000002a-S000000000042]  free            66  NA - NA\n"
      "  -----(  2 connections,   1 busy,   1 free)------------------------------------------------------------\n"
      "\n\n";
  EXPECT_EQ(ThriftClientUtil::connectionMapDump(map, false), expected);
  const std::string full =
      "\n"
      "  -----(connection map - pid=" + pidField() +
      ")----key----------------------stat---last_time_used-----interface-----\n"
      "    conxn[KID=0x00000005 -> KID=0x0000002a] W busy I - F\n"
      "    conxn[KID=0x00000005 -> KID=0x0000002a] W free NA - NA\n"
      "  -----(  2 connections,   1 busy,   1 free)------------------------------------------------------------\n"
      "\n\n";
  EXPECT_EQ(ThriftClientUtil::connectionMapDump(map, true), full);
  // An empty map still produces the head and a summary of zeros, with no rows between them.
  EXPECT_EQ(ThriftClientUtil::connectionMapDump({}, false),
            "\n  -----(connection map - pid=" + pidField() +
                ")----key----------------------stat---last_time_used-----interface-----\n"
                "  -----(  0 connections,   0 busy,   0 free)------------------------------------------------------------\n"
                "\n\n");
}

TEST(PoolDiagnostics, PoolDumpListsTheIdleConnections) {
  ConnectionPool peer(peerReference());
  auto idle = connection(peer, false, 66, 5, "NA", "NA");
  // The pool receives a bare pointer while the unique_ptr keeps ownership, so the connection has
  // to stay alive until the dump has been taken.
  peer.returnConnection(idle.get());
  char identity[32];
  // The dump names the pool by its address, which changes from run to run, so the expected text
  // formats the same pointer.
  std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(&peer));
  EXPECT_EQ(peer.dump(false),
            "\n-----(pool " + std::string(identity) + " - pid=" + pidField() +
                ", P01234-K0x0000002a-S000000000042 sec=W)--------------------\n"
                "    [10.1.2.3:32768.W-P01234-K0x0000002a-S000000000042]  free            66  NA - NA\n"
                "-----(  1 connections)----------------------------------------------------------------------------\n");
}

TEST(PoolDiagnostics, KernelIdOfAPoolIsItsKidReadAsHexadecimal) {
  // The 0x prefix is optional and digit case does not matter: 2a is 2 * 16 + 10 = 42. All 32 bits
  // set wraps to -1 in the signed id, and an empty or unreadable kid gives 0 instead of an error.
  const struct {
    const char* kid;
    int32_t kernelId;
  } cases[] = {{"0x0000002a", 42}, {"0x0000002A", 42}, {"2a", 42}, {"0xffffffff", -1}, {"", 0}, {"0xzz", 0}};
  for (const auto& c : cases) {
    ZOA_POR por;
    por.serverInfo.attributes["kid"] = c.kid;
    EXPECT_EQ(ConnectionPool(por).kernelId, c.kernelId) << c.kid;
  }
}

// The pool's own trace output for one borrow, release and close per kernel, in a fresh
// process whose trace classes are set before its first line.
std::vector<std::string> tracedRound(int32_t& port, int32_t& lastUsed) {
  std::vector<std::string> lines;
  zoatest::traceCapture();
  thr::T_Server server("tbs_u", 'U');
  EXPECT_EQ(server.start(0, nullptr), 0);
  // The port is known once the server has started, and the caller needs it to build its expected
  // texts.
  port = server.port();
  ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = port;
  // The kid 0x2a is 42 in decimal, the number passed to closeConnectionsToRemoteKernel below, so
  // that call hits this pool. The impl and intf entries are the names shown while the connection
  // is borrowed.
  por.serverInfo.attributes = {{"sec", "U"}, {"pid", "00042"}, {"kid", "0x0000002a"}, {"sst", "000000000001"},
                               {"impl", "Impl.A"}, {"intf", "Intf.B"}};
  ThriftClientUtil pool(32);
  // Drops anything traced while the server and the client pool were set up, so the first captured
  // line belongs to getConnection.
  zoatest::traceCapture().clear();
  BridgeServerClient* client = pool.getConnection(por);
  // Read while the connection is still in the pool, because the close below removes it. The
  // expected texts use this one value for the busy, free and closing lines.
  lastUsed = pool.lastUsedOf(client);
  pool.releaseConnection(por, client);
  pool.closeConnectionsToRemoteKernel(42);
  // Copied before the server stops, so that nothing traced during shutdown gets into the list.
  lines = zoatest::traceCapture().lines();
  server.stop();
  return lines;
}

TEST(PoolDiagnostics, TraceLinesAndDumpsOfOneRound) {
  zoatest::ScopedEnv env;
  // Set before the fresh process starts, since the trace classes must be in place before its first
  // trace line.
  env.set("DEBUG_THRIFTBRIDGE", "gc:uc:mc");
  zoatest::inFreshProcess([] {
    int32_t port = 0;
    int32_t lastUsed = 0;
    const std::vector<std::string> lines = tracedRound(port, lastUsed);
    // Computed inside the fresh process because the trace lines carry that process's pid, not the
    // parent's.
    const std::string pid = zoatest::pidPrefix();
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    // The pool key and the connection tag are built differently: the key has no dot before sec, no
    // P, K and S letters, and leaves the pid out.
    const std::string key = peer + "U-0x0000002a-000000000001";
    const std::string tag = "[" + peer + ".U-P00042-K0x0000002a-S000000000001]";
    char used[16];
    std::snprintf(used, sizeof used, "%12ld", static_cast<long>(lastUsed));
    const std::string mapHead = "\n  -----(connection map - pid=" + pidField() +
                                ")----key----------------------stat---last_time_used-----interface-----\n";
    const std::string tail = "------------------------------------------------------------\n\n\n";
    // Entries 0 to 4 come from the borrow, 5 from the release and 6 to 9 from the close. The size
    // check is fatal because the checks below index up to 9.
    ASSERT_EQ(lines.size(), 10u) << zoatest::tracedLines();
    EXPECT_EQ(lines[0], pid + "ThriftClientUtil::getConnectionPool: key[" + key + "]");
    // The pool's address is not known here, so the text is matched in two pieces around it.
    // Calling rfind with position 0 tests for a prefix without searching further.
    EXPECT_EQ(lines[1].rfind("\n-----(pool 0x", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("P00042-K0x0000002a-S000000000001 sec=U)--------------------\n-----(  0 connections)"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], pid + "T_Client: srvr_addr[" + peer + "U]");
    EXPECT_EQ(lines[3], pid + "T_Client: init ok, srvr_addr[" + peer + "U]");
    EXPECT_EQ(lines[4], mapHead + "    " + tag + "  busy  " + used + "  Impl.A - Intf.B\n" +
                            "  -----(  1 connections,   1 busy,   0 free)" + tail);
    // Releasing resets both names to NA but leaves the last-used value as it was.
    EXPECT_EQ(lines[5], mapHead + "    " + tag + "  free  " + used + "  NA - NA\n" +
                            "  -----(  1 connections,   0 busy,   1 free)" + tail);
    EXPECT_EQ(lines[6], pid + "s====( closeConnectionsToRemoteKernel kid=42 )===========================");
    EXPECT_EQ(lines[7], "closing: " + tag + "  free  " + used + "  NA - NA\n");
    // The map is already empty in this dump, so the connection is taken out before the closing end
    // line is written.
    EXPECT_EQ(lines[8], mapHead + "  -----(  0 connections,   0 busy,   0 free)" + tail);
    EXPECT_EQ(lines[9], pid + "e====( closeConnectionsToRemoteKernel kid=42 )===========================");
  });
}

TEST(PoolDiagnostics, FullDumpBlocksUnderBit31) {
  zoatest::ScopedEnv env;
  env.set("DEBUG_THRIFTBRIDGE", "qt");
  zoatest::inFreshProcess([] {
    int32_t port = 0;
    int32_t lastUsed = 0;
    // The same round as in the previous test, but under this setting just two blocks are expected
    // and none of the pool's other lines.
    const std::vector<std::string> lines = tracedRound(port, lastUsed);
    char local[16];
    // The local kernel id depends on the machine, so it is queried. The unsigned cast prints a
    // negative id as its eight hex digits.
    std::snprintf(local, sizeof local, "0x%08x", static_cast<unsigned>(ZOA::getZOAKernelID_20()));
    const std::string line = std::string("    conxn[KID=") + local + " -> KID=0x0000002a] U busy Impl.A - Intf.B\n";
    ASSERT_EQ(lines.size(), 2u) << zoatest::tracedLines();
    // Both blocks show the connection busy and with its names, so neither reflects the state after
    // the release. The full form has no time column, which is why lastUsed plays no part here.
    EXPECT_EQ(lines[0], "--DeleteMe--\n" + line);
    EXPECT_EQ(lines[1], "--DeleteMe--\n" + line);
  });
}

}  // namespace
