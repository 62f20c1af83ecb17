// The diagnosis of a failed call (zoahost/CallDiagnosis.h) from the bridge's lines and
// the failure's text as recorded from real failures: each kind of failure gets its own
// line in the user's words. The record of every one of them said only "... server might
// have died".
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Server/RegistryLookup.h"
#include "support/LoopbackSocket.h"
#include "zoahost/CallDiagnosis.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

// The record's text of every failed remote call.
constexpr const char* kRecordText =
    "ThriftBridge: Caught unknown exception when processing invoke, server might have died";

thr::ZOA_POR porAt(const std::string& address, int32_t port) {
  return thr::RegistryLookup::porFromString(address + ":" + std::to_string(port) +
                                            "-000055D5E1A1C2F0/kid:0x00000001/name:tbs_u/pid:04711/sec:U/sst:000123456789/");
}

TEST(CallDiagnosis, EachFailureIsToldInTheUsersWords) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;  // the bridge's lines of the call, as the log passed them on
    std::string failureText;
    std::string diagnosis;
  };
  const std::string where = "192.0.2.7:32768";
  const Case cases[] = {
      {"a refused connect",
       {"Thrift: TSocket::open() connect() <Host: 192.0.2.7 Port: 32768>: Connection refused",
        "pid[31] T_Client: init failed, server addr [192.0.2.7:32768U], err[connect() failed: Connection refused]",
        "pid[31] *** RpcProxyPtr::addReference, caught thrift bridge exception, errCode=2026001002, errText=could not "
        "connect to [192.0.2.7:32768U-0x00000001-000123456789]"},
       kRecordText,
       "cannot connect to " + where +
           ": connection refused (no server listens there: has the process that handed the reference out stopped?)"},
      {"a connect to a dead server's port that reached its own socket",
       {"pid[31] T_Client: init failed, server addr [192.0.2.7:32768U], err[connect() failed: the socket connected to "
        "itself, no server listens on the port]"},
       kRecordText,
       "cannot connect to " + where +
           ": connection refused (no server listens there: has the process that handed the reference out stopped?)"},
      {"an unreachable host",
       {"pid[31] T_Client: init failed, server addr [192.0.2.7:32768U], err[connect() failed: No route to host]"},
       kRecordText, "cannot connect to " + where + ": the network or the host is unreachable"},
      {"a connect past TbCnxnConnectTimeoutMs",
       {"pid[31] T_Client: init failed, server addr [192.0.2.7:32768U], err[connect timed out: the connection's "
        "setup took more than 200 ms]"},
       kRecordText, "cannot connect to " + where + ": the connect timed out"},
      {"a key the server does not know",
       {"pid[31] *** RpcProxyPtr::addReference, caught thrift bridge exception, errCode=2026002001, "
        "errText=ThriftServerUtil::lookupProxy( proxy 000055D5E1A1C2F0-32768 not found",
        "pid[31] *** RpcProxyPtr::invoke, caught thrift bridge exception, errCode=2026002001, "
        "errText=ThriftServerUtil::lookupProxy( proxy 000055D5E1A1C2F0-32768 not found"},
       kRecordText,
       "the server at " + where +
           " does not know this object: the reference is stale (its process was restarted, or every reference to "
           "the object was released)"},
      {"a connection that broke in the middle of the reply",
       {"pid[31] *** RpcProxyPtr::invoke, caught thrift transport exception, errCode=4, remote kernel has exited, "
        "errText=No more data to read."},
       kRecordText, "the connection to the server at " + where + " broke during the call (No more data to read.)"},
      // The agreed form of a call past TbCnxnCallTimeoutMs: a transport failure of type
      // TIMED_OUT (2) whose text begins "call deadline of <N> ms passed".
      {"a call past its deadline, from the record",
       {},
       "invoke: transport error, remote kernel has exited, error=2, call deadline of 250 ms passed, myPID=31",
       "the call's deadline passed (call deadline of 250 ms passed) before the server at " + where +
           " answered; the server may still carry the call out"},
      {"a call past its deadline, from the lines",
       {"pid[31] *** RpcProxyPtr::invoke, caught thrift transport exception, errCode=2, remote kernel has exited, "
        "errText=call deadline of 250 ms passed (192.0.2.7:32768, invoke)"},
       kRecordText,
       "the call's deadline passed (call deadline of 250 ms passed) before the server at " + where +
           " answered; the server may still carry the call out"},
      {"a failure the server's bridge answered with",
       {"Thrift: TServerSocket::listen() Could not bind to port 32768"},
       "ThriftRpcBridge: Malformed value blob: 4 bytes left, 8 wanted",
       "the server at " + where + " answered the call with a failure of its own bridge (the text above)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zoahost::CallDiagnosis diagnosis;
    diagnosis.observe("pid[31] a line of an earlier call: T_Client: init failed, server addr [x:1U], err[refused]");
    diagnosis.startCall();
    for (const std::string& line : c.lines) diagnosis.observe(line);
    EXPECT_EQ(c.diagnosis, diagnosis.explain(porAt("192.0.2.7", 32768), c.failureText));
  }
}

// A stale reference whose port this process's own bridge took (its server was gone, and
// the caller's servers look for free ports where the dead one's was): the answer "key
// not found" came from the caller's own server.
TEST(CallDiagnosis, AReferenceToThisProcessOwnServerIsToldAsSuch) {
  int32_t port = 0;
  const int listener = zoatest::bindLoopback(1, &port);
  ASSERT_GE(listener, 0);
  zoahost::CallDiagnosis diagnosis;
  diagnosis.observe("pid[31] *** RpcProxyPtr::invoke, caught thrift bridge exception, errCode=2026002001, errText=...");
  EXPECT_EQ("the reference leads to this process itself: 127.0.0.1:" + std::to_string(port) +
                " is this process's own bridge server, so the process that handed the reference out has stopped and "
                "its port was taken",
            diagnosis.explain(porAt("127.0.0.1", port), kRecordText));
  ::close(listener);
  // Once nothing of this process listens there, the same lines tell a stale reference.
  EXPECT_EQ(0u, diagnosis.explain(porAt("127.0.0.1", port), kRecordText).find("the server at 127.0.0.1:"));
}

}  // namespace
