// Client connections against a server that answers with crafted replies: every length a
// reply claims (the message name, a result's string or binary, the text of a bridge or
// an application exception, a skipped field, a container's count) costs memory only as
// its bytes arrive and only within the reply's budget, for every call the client makes.
// A claim beyond the budget fails the call at once with the transport error of a reply
// beyond the maximum message size; a claim within it, whose bytes never come, with the
// transport error of a connection that ends mid-reply.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <thrift/transport/TTransportException.h>

#include "Client/RpcProxyPtr.h"
#include "Client/T_Client.h"
#include "Client/ThriftClientUtil.h"
#include "Frame/Trace.h"
#include "Protocol/BoundedBinaryProtocol.h"
#include "Server/ThriftServerUtil.h"
#include "protocol/WireBytes.h"
#include "server/RegistryTestSupport.h"
#include "support/ScriptedServer.h"
#include "ZOA/ZOAException_20.h"

namespace {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;
using apache::thrift::transport::TTransportException;
using thr::BridgeServerClient;
using thr::T_Client;
using thr::ZOA_POR;

std::string be32(uint32_t n) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((n >> shift) & 0xff);
  return s;
}

// A strict message header: version 1, the type (2 reply, 3 exception), the name,
// sequence id 0.
std::string header(int type, const std::string& name) {
  return wire::bytes("80 01 00") + static_cast<char>(type) + be32(static_cast<uint32_t>(name.size())) +
         name + be32(0);
}
std::string replyTo(const std::string& name) { return header(2, name); }

// How far this process's resident memory rose above what it was at construction: the
// kernel's high-water mark, which construction resets. Works alike in every build,
// sanitizers included (an address-space limit does not).
class ResidentPeak {
 public:
  ResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets the high-water mark to the resident size
    clear.close();
    m_reset = !clear.fail();
    m_start = statusKilobytes("VmRSS:");
  }
  bool reset() const { return m_reset; }
  long growthBytes() const { return (statusKilobytes("VmHWM:") - m_start) * 1024; }

 private:
  static long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name) {
      if (name == field && status >> value) return value;
      status.ignore(1 << 10, '\n');
    }
    return -1;
  }

  bool m_reset = false;
  long m_start = 0;
};

ZOA_POR someReference(int32_t port) {
  ZOA_POR por;
  por.serverInfo.ep.addr = "127.0.0.1";
  por.serverInfo.ep.port = port;
  por.serverInfo.attributes["sec"] = "U";
  por.serverInfo.attributes["kid"] = "0x0000002a";
  por.serverInfo.attributes["sst"] = "000000000001";
  por.serverInfo.attributes["pid"] = "00042";
  por.reference = "00000000DEADBEEF";
  return por;
}

// What a call made of its reply: "returned", or the exception it raised.
std::string outcomeOf(const std::function<void()>& call) {
  try {
    call();
    return "returned";
  } catch (const TTransportException& e) {
    return "transport error " + std::to_string(e.getType()) + ": " + e.what();
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::exception& e) {
    return std::string("other error: ") + e.what();
  }
}

const std::string kRefused =
    "transport error " + std::to_string(TTransportException::END_OF_FILE) + ": MaxMessageSize reached";
const std::string kCutShort =
    "transport error " + std::to_string(TTransportException::END_OF_FILE) + ": No more data to read.";

using Call = std::function<void(BridgeServerClient&, const ZOA_POR&)>;
const struct {
  const char* name;
  Call call;
} kCalls[] = {
    {"addReference", [](BridgeServerClient& c, const ZOA_POR& p) { c.addReference(p); }},
    {"holdReference", [](BridgeServerClient& c, const ZOA_POR& p) { c.holdReference(p); }},
    {"releaseReference", [](BridgeServerClient& c, const ZOA_POR& p) { c.releaseReference(p); }},
    {"checkTypeCode", [](BridgeServerClient& c, const ZOA_POR& p) { c.checkTypeCode(p, "T"); }},
    {"pushTypeCode", [](BridgeServerClient& c, const ZOA_POR& p) { c.pushTypeCode(p, "T", "<types/>"); }},
    {"getInterface",
     [](BridgeServerClient& c, const ZOA_POR& p) {
       std::string text;
       c.getInterface(text, p, "I");
     }},
    {"invoke",
     [](BridgeServerClient& c, const ZOA_POR& p) {
       thr::OutArg out;
       c.invoke(out, p, 0, "in");
     }},
    {"hackToBypassSelfSignedCertificatesOnFirstCall",
     [](BridgeServerClient& c, const ZOA_POR&) { c.hackToBypassSelfSignedCertificatesOnFirstCall(); }},
};

// Where a reply claims a length: the reply up to and including the claim. A string
// claim beyond the budget is 0x7ffffff0 bytes, one within it 96 MiB; a container's
// claims are counts whose fewest bytes lie beyond, or within (64 MiB), the budget.
struct Place {
  const char* what;
  std::function<std::string(const std::string& call, uint32_t claim)> head;
  uint32_t beyond;
  uint32_t within;
  const char* onlyFor;  // the call whose result carries it; nullptr: every call
};
constexpr uint32_t kStringBeyond = 0x7ffffff0;
constexpr uint32_t kStringWithin = 96u << 20;
const Place kPlaces[] = {
    {"the message name", [](const std::string&, uint32_t n) { return wire::bytes("80 01 00 02") + be32(n); },
     kStringBeyond, kStringWithin, nullptr},
    {"an application exception's message",
     [](const std::string& call, uint32_t n) { return header(3, call) + wire::bytes("0b 0001") + be32(n); },
     kStringBeyond, kStringWithin, nullptr},
    {"ThrException.errorText",
     [](const std::string& call, uint32_t n) {
       return replyTo(call) + wire::bytes("0c 0001  08 0001 78c25651  0b 0002") + be32(n);
     },
     kStringBeyond, kStringWithin, nullptr},
    {"an unknown string field",
     [](const std::string& call, uint32_t n) { return replyTo(call) + wire::bytes("0b 0063") + be32(n); },
     kStringBeyond, kStringWithin, nullptr},
    {"a struct skipped as the reply to another call",
     [](const std::string&, uint32_t n) { return replyTo("foo") + wire::bytes("0b 0001") + be32(n); },
     kStringBeyond, kStringWithin, nullptr},
    {"an unknown list of i32",
     [](const std::string& call, uint32_t n) { return replyTo(call) + wire::bytes("0f 0063 08") + be32(n); },
     0x7fffffff, 16u << 20, nullptr},
    {"an unknown set of strings",
     [](const std::string& call, uint32_t n) { return replyTo(call) + wire::bytes("0e 0063 0b") + be32(n); },
     0x7fffffff, 16u << 20, nullptr},
    {"an unknown map of string to string",
     [](const std::string& call, uint32_t n) { return replyTo(call) + wire::bytes("0d 0063 0b 0b") + be32(n); },
     0x7fffffff, 8u << 20, nullptr},
    {"OutArg.outVals",
     [](const std::string& call, uint32_t n) {
       return replyTo(call) + wire::bytes("0c 0000  08 0001 00000000  0b 0002") + be32(n);
     },
     kStringBeyond, kStringWithin, "invoke"},
    {"the interface text",
     [](const std::string& call, uint32_t n) { return replyTo(call) + wire::bytes("0b 0000") + be32(n); },
     kStringBeyond, kStringWithin, "getInterface"},
};

// What each reply sends after its claim: zero bytes, which read as empty strings and
// zero numbers wherever a skip takes them for elements.
constexpr size_t kSentAfterTheClaim = 1u << 20;
// What memory a refused reply may cost beyond a small multiple of the bytes received:
// the first read step of a long string and what the sanitizers keep beside it (the
// peak is some 1 MB, 3.6 MB under AddressSanitizer, 10 MB under ThreadSanitizer).
constexpr long kAllowance = 24l << 20;

class HostileReplyTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server.port(), 0); }

  zoatest::ScriptedServer server;
};

TEST_F(HostileReplyTest, ClaimedLengthsCostOnlyTheBytesThatArrive) {
  const ZOA_POR por = someReference(server.port());
  for (const Place& place : kPlaces) {
    for (const auto& call : kCalls) {
      if (place.onlyFor != nullptr && std::string(place.onlyFor) != call.name) continue;
      const struct {
        const char* how;
        uint32_t claim;
        const std::string& outcome;
      } claims[] = {{"beyond the budget", place.beyond, kRefused}, {"within the budget", place.within, kCutShort}};
      for (const auto& claim : claims) {
        SCOPED_TRACE(std::string(call.name) + ": " + place.what + " claims " + std::to_string(claim.claim) +
                     ", " + claim.how);
        const auto reply = std::make_shared<const std::string>(place.head(call.name, claim.claim) +
                                                               std::string(kSentAfterTheClaim, '\0'));
        server.answerWith(reply);
        T_Client connection("127.0.0.1", server.port(), 'U');
        ASSERT_EQ(connection.init(), 0);
        BridgeServerClient* client = connection.getClient();
        const ResidentPeak peak;
        ASSERT_TRUE(peak.reset());
        EXPECT_EQ(outcomeOf([&] { call.call(*client, por); }), claim.outcome);
        EXPECT_LT(peak.growthBytes(), 4 * static_cast<long>(reply->size()) + kAllowance)
            << "memory was committed for bytes never sent";
      }
    }
  }
}

// The counterpart: strings of every size that come whole are read whole, the long ones
// in growing pieces.
TEST_F(HostileReplyTest, AReplyThatSendsWhatItClaimsIsReadWhole) {
  const ZOA_POR por = someReference(server.port());
  const uint32_t step = thr::BoundedBinaryProtocol::kReadStep;
  for (const uint32_t size : {0u, 5u, step, step + 1, 3 * step + 7}) {
    SCOPED_TRACE(size);
    std::string outVals(size, '\0');
    for (uint32_t i = 0; i < size; ++i) outVals[i] = static_cast<char>('a' + i % 23);
    server.answerWith(std::make_shared<const std::string>(
        replyTo("invoke") + wire::bytes("0c 0000  08 0001 00000001  0b 0002") + be32(size) + outVals +
        wire::bytes("00 00")));
    T_Client connection("127.0.0.1", server.port(), 'U');
    ASSERT_EQ(connection.init(), 0);
    thr::OutArg out;
    connection.getClient()->invoke(out, por, 0, "in");
    EXPECT_EQ(out.error, 1);
    EXPECT_TRUE(out.outVals == outVals) << out.outVals.size() << " bytes read";
  }
}

// What a caller of the remote call handle sees: the failure of a broken reply, traced
// as a transport exception; invoke raises it.
TEST_F(HostileReplyTest, TheCallHandleReportsAClaimBeyondTheBudgetAsABrokenReply) {
  zoatest::traceCapture();
  thr::ThriftClientUtil pool(32);
  const std::string text = thr::ThriftServerUtil::porToString(someReference(server.port()));
  const std::string eof = std::to_string(TTransportException::END_OF_FILE);
  const std::string pid = std::to_string(thr::processId());

  server.answerWith(std::make_shared<const std::string>(wire::bytes("80 01 00 02  7ffffff0")));
  {
    zoatest::traceCapture().clear();
    thr::RpcProxyPtr handle(text, pool);
    handle.addReference();
    EXPECT_TRUE(zoatest::traced("*** RpcProxyPtr::addReference, caught thrift transport exception, errCode=" +
                                eof + ", remote kernel has exited, errText=MaxMessageSize reached"))
        << zoatest::tracedLines();
  }
  server.answerWith(std::make_shared<const std::string>(
      replyTo("invoke") + wire::bytes("0c 0000  08 0001 00000000  0b 0002  7ffffff0")));
  {
    thr::RpcProxyPtr handle(text, pool);
    std::string out = "untouched";
    std::string raised = "nothing raised";
    try {
      handle.invoke(0, "in", out);
    } catch (const ZOA::ZOASystemException_20& e) {
      raised = std::to_string(e.getCode()) + " " + e.getText();
    }
    EXPECT_EQ(raised, "2026000000 invoke: transport error, remote kernel has exited, error=" + eof +
                          ", MaxMessageSize reached, myPID=" + pid);
    EXPECT_EQ(out, "untouched");
  }
  EXPECT_EQ(pool.openConnections(), 0) << "the broken connections are closed";
}

}  // namespace
