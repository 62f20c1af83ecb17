// Bridge servers against hostile and vanishing peers: malformed and oversized messages
// end only their own connection and cost no memory the peer has not sent, a burst of
// connections that exhausts the process's descriptors leaves the server serving, a
// failure that is not a Thrift exception ends one connection rather than the process,
// and TLS peers that stall or vanish in the handshake do not hold up anyone else.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSSLSocket.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

#include "BridgeServer.h"
#include "support/ScopedSigpipeBlock.h"
#include "Client/TransportSecurity.h"
#include "Server/GuardedProcessor.h"
#include "Server/IncomingProtocolFactory.h"
#include "Server/IncomingTransport.h"
#include "Server/T_Server.h"
#include "support/RawTls.h"
#include "support/TestCertificates.h"
#include "support/PrivateNetwork.h"
#include "server/RegistryTestSupport.h"
#include "server/ServerTestSupport.h"

namespace {

namespace tr = ZOA::Framework::Remoting::ThriftRpc;
using tr::T_Server;
using zoatest::Fd;

// Binary-protocol pieces, big-endian as the wire has them.
std::string be32(uint32_t n) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((n >> shift) & 0xff);
  return s;
}
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}
// A strict call header: version 1, type 1 (call), the name, sequence id 0.
std::string callOf(const std::string& name) {
  return bytes({0x80, 0x01, 0x00, 0x01}) + be32(static_cast<uint32_t>(name.size())) + name + be32(0);
}
const std::string kInvoke = callOf("invoke");
// Field 1 of invoke: a ZOA_POR with nothing in it.
const std::string kEmptyPor = bytes({0x0c, 0x00, 0x01, 0x00});
// Field 3 of invoke, inVals, up to its length.
std::string inValsOf(uint32_t length) { return bytes({0x0b, 0x00, 0x03}) + be32(length); }

long peakRssMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// A raw TCP peer on 127.0.0.1. Reads give up after a generous guard time, so that a
// server that wrongly keeps a connection open fails the test instead of hanging it.
class RawPeer {
 public:
  explicit RawPeer(int port) : m_fd(zoatest::connectLoopback(port)) {
    timeval guard{60, 0};
    ::setsockopt(m_fd.get(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }
  bool connected() const { return m_fd.get() >= 0; }
  bool send(const std::string& data) {
    for (size_t done = 0; done < data.size();) {
      const ssize_t n = ::send(m_fd.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Whether the server has begun to answer.
  bool answered() {
    char first = 0;
    return ::recv(m_fd.get(), &first, 1, 0) == 1;
  }
  void endWriting() { ::shutdown(m_fd.get(), SHUT_WR); }
  // Whether the server ended the connection (orderly or with a reset); what it sent
  // before that is dropped.
  bool closedByServer() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }
  void vanish() { m_fd.abort(); }

 private:
  Fd m_fd;
};

// One unknown-method exchange over a fresh plain connection: what a well-behaved peer
// gets from a server that still serves.
std::string askPlain(int port) {
  auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port);
  socket->open();
  return zoatest::callUnknownMethod(socket, "foo");
}

// An unknown-method call whose argument struct carries `padding` as an unknown string
// field (which the server skips); the text of the answer.
std::string callCarrying(const std::shared_ptr<apache::thrift::transport::TTransport>& transport,
                         const std::string& padding) {
  using namespace apache::thrift;
  auto buffered = std::make_shared<transport::TBufferedTransport>(transport);
  protocol::TBinaryProtocol proto(buffered);
  proto.writeMessageBegin("foo", protocol::T_CALL, 0);
  proto.writeStructBegin("args");
  proto.writeFieldBegin("padding", protocol::T_STRING, 99);
  proto.writeBinary(padding);
  proto.writeFieldEnd();
  proto.writeFieldStop();
  proto.writeStructEnd();
  proto.writeMessageEnd();
  buffered->flush();
  std::string name;
  protocol::TMessageType type;
  int32_t seqid = 0;
  proto.readMessageBegin(name, type, seqid);
  if (type != protocol::T_EXCEPTION) return "reply is not an exception";
  TApplicationException x;
  x.read(&proto);
  proto.readMessageEnd();
  return x.what();
}

const char* const kServed = "Invalid method name: 'foo'";

using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using FieldWriter = std::function<void(TProtocol&)>;

// A peer that sends the first-call no-op with unknown fields in its argument struct
// (which the server skips) and reads its answer with the generated client.
class NoOpPeer {
 public:
  explicit NoOpPeer(std::shared_ptr<apache::thrift::transport::TTransport> socket)
      : m_transport(std::make_shared<apache::thrift::transport::TBufferedTransport>(socket)),
        m_protocol(std::make_shared<apache::thrift::protocol::TBinaryProtocol>(m_transport)),
        m_client(m_protocol) {
    m_transport->open();
  }
  int32_t call(const FieldWriter& unknownFields) {
    m_protocol->writeMessageBegin("hackToBypassSelfSignedCertificatesOnFirstCall",
                                  apache::thrift::protocol::T_CALL, 0);
    m_protocol->writeStructBegin("args");
    unknownFields(*m_protocol);
    m_protocol->writeFieldStop();
    m_protocol->writeStructEnd();
    m_protocol->writeMessageEnd();
    m_transport->writeEnd();
    m_transport->flush();
    return m_client.recv_hackToBypassSelfSignedCertificatesOnFirstCall();
  }

 private:
  std::shared_ptr<apache::thrift::transport::TBufferedTransport> m_transport;
  std::shared_ptr<TProtocol> m_protocol;
  tr::BridgeServerClient m_client;
};

FieldWriter unknownString(const std::string& text) {
  return [&text](TProtocol& p) {
    p.writeFieldBegin("x", apache::thrift::protocol::T_STRING, 99);
    p.writeBinary(text);
    p.writeFieldEnd();
  };
}

// Lowers the maximum message size of the servers started while it lives.
class LoweredMessageLimit {
 public:
  explicit LoweredMessageLimit(int bytes) { tr::IncomingTransport::setMaxMessageBytesForTesting(bytes); }
  ~LoweredMessageLimit() { tr::IncomingTransport::setMaxMessageBytesForTesting(0); }
  LoweredMessageLimit(const LoweredMessageLimit&) = delete;
  LoweredMessageLimit& operator=(const LoweredMessageLimit&) = delete;
};

class HostilePeerTest : public testing::Test {
 protected:
  void SetUp() override {
    ZOA_ENTER_PRIVATE_NETWORK();
    ASSERT_EQ(m_server.start(0, nullptr), 0);
  }
  void TearDown() override {
    if (m_server.state() == T_Server::Up) {
      EXPECT_EQ(m_server.stop(), 0);
    }
  }
  int port() const { return m_server.port(); }

  T_Server m_server{"tbs_u", 'U'};
};

// Regression: lengths were trusted before their bytes arrived. A 2 GB length made the
// connection thread allocate and zero 2 GB first (std::bad_alloc under an address-space
// limit, which ended the process); an HTTP probe's "GET " read as a 1.2 GB name length.
TEST_F(HostilePeerTest, MalformedMessagesEndOnlyTheirOwnConnection) {
  const uint32_t k2G = 0x7fffffff;
  // ZOA_POR field 1, ServerInfo field 2: the attribute map, string to string, up to its size.
  const std::string serverInfoWithMap =
      bytes({0x0c, 0x00, 0x01, 0x0c, 0x00, 0x01, 0x0d, 0x00, 0x02, 0x0b, 0x0b});
  std::string deepStruct;
  for (int i = 0; i < 100; ++i) deepStruct += bytes({0x0c, 0x00, 0x63});
  const struct {
    const char* what;
    std::string message;
    bool thenEnd = false;  // the peer ends its side after the message
  } cases[] = {
      {"inVals claims 2 GB", kInvoke + kEmptyPor + inValsOf(k2G)},
      {"method name claims 2 GB", bytes({0x80, 0x01, 0x00, 0x01}) + be32(k2G)},
      {"unversioned name claims 2 GB", be32(0x7ffffff0)},
      {"an HTTP request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"unknown string field claims 2 GB", kInvoke + bytes({0x0b, 0x00, 0x63}) + be32(k2G)},
      {"attribute map announces 2^31-1 entries", kInvoke + serverInfoWithMap + be32(k2G)},
      {"attribute map announces more entries than one message may keep",
       kInvoke + serverInfoWithMap +
           be32(apache::thrift::TConfiguration::DEFAULT_MAX_MESSAGE_SIZE /
                    tr::IncomingProtocolFactory::kKeptEntryBytes + 1)},
      {"unknown list announces 2^31-1 empty structs", kInvoke + bytes({0x0f, 0x00, 0x63, 0x0c}) + be32(k2G)},
      {"unknown map announces 2^31-1 entries", kInvoke + bytes({0x0d, 0x00, 0x63, 0x08, 0x08}) + be32(k2G)},
      {"unknown set announces 2^31-1 strings", kInvoke + bytes({0x0e, 0x00, 0x63, 0x0b}) + be32(k2G)},
      {"attribute key claims 2 GB", kInvoke + serverInfoWithMap + be32(1) + be32(k2G)},
      {"negative length", kInvoke + kEmptyPor + inValsOf(0xffffffff)},
      {"bad version", bytes({0x80, 0x02, 0x00, 0x01}) + be32(6) + "invoke" + be32(0)},
      {"unknown message type", bytes({0x80, 0x01, 0x00, 0x07}) + be32(6) + "invoke" + be32(0)},
      {"unknown field nested 100 deep", kInvoke + deepStruct},
      {"truncated, then the peer's end", kInvoke + kEmptyPor + bytes({0x08, 0x00}), true},
  };
  const long peakBefore = peakRssMegabytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(port());
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send(c.message));
    if (c.thenEnd) peer.endWriting();
    EXPECT_TRUE(peer.closedByServer());
  }
  EXPECT_LT(peakRssMegabytes() - peakBefore, 256) << "memory was committed for lengths never sent";
  EXPECT_EQ(askPlain(port()), kServed);
}

// The strings of one message may not add up to more than one message's limit, however
// the peer splits them; the limit starts afresh with the next message.
TEST_F(HostilePeerTest, OneMessageCarriesAtMostTheMessageLimitInStrings) {
  const uint32_t sixtyMegabytes = 60u << 20;
  RawPeer peer(port());
  ASSERT_TRUE(peer.connected());
  // reference: 60 MB sent in full; then inVals announces another 60 MB.
  const std::string por = bytes({0x0c, 0x00, 0x01, 0x0b, 0x00, 0x02}) + be32(sixtyMegabytes);
  ASSERT_TRUE(peer.send(kInvoke + por));
  ASSERT_TRUE(peer.send(std::string(sixtyMegabytes, 'r') + bytes({0x00}) + inValsOf(sixtyMegabytes)));
  EXPECT_TRUE(peer.closedByServer());

  // Two messages of 60 MB each on one connection are fine.
  auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port());
  socket->open();
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(callCarrying(socket, std::string(sixtyMegabytes, 'x')), kServed) << "round " << round;
  }
}

// Regression: the servers' container limit (1024 entries) covered unknown fields too, so
// that a list, set or map of 1025 entries in a field the server does not know ended the
// connection where it is to be skipped. Containers cost what their bytes cost now.
TEST_F(HostilePeerTest, UnknownContainersOfAnySizeAreSkipped) {
  using namespace apache::thrift::protocol;
  auto field = [](TType type, const std::function<void(TProtocol&)>& body) -> FieldWriter {
    return [type, body](TProtocol& p) {
      p.writeFieldBegin("x", type, 99);
      body(p);
      p.writeFieldEnd();
    };
  };
  const struct {
    const char* what;
    FieldWriter write;
  } cases[] = {
      {"list of 5000 i32", field(T_LIST, [](TProtocol& p) {
         p.writeListBegin(T_I32, 5000);
         for (int i = 0; i < 5000; ++i) p.writeI32(i);
         p.writeListEnd();
       })},
      {"set of 5000 strings", field(T_SET, [](TProtocol& p) {
         p.writeSetBegin(T_STRING, 5000);
         for (int i = 0; i < 5000; ++i) p.writeString("s" + std::to_string(i));
         p.writeSetEnd();
       })},
      {"map of 5000 entries", field(T_MAP, [](TProtocol& p) {
         p.writeMapBegin(T_I32, T_STRING, 5000);
         for (int i = 0; i < 5000; ++i) {
           p.writeI32(i);
           p.writeString("v");
         }
         p.writeMapEnd();
       })},
      {"list of 5000 empty structs", field(T_LIST, [](TProtocol& p) {
         p.writeListBegin(T_STRUCT, 5000);
         for (int i = 0; i < 5000; ++i) {
           p.writeStructBegin("e");
           p.writeFieldStop();
           p.writeStructEnd();
         }
         p.writeListEnd();
       })},
      {"list of 100 lists of 100 i64", field(T_LIST, [](TProtocol& p) {
         p.writeListBegin(T_LIST, 100);
         for (int i = 0; i < 100; ++i) {
           p.writeListBegin(T_I64, 100);
           for (int j = 0; j < 100; ++j) p.writeI64(j);
           p.writeListEnd();
         }
         p.writeListEnd();
       })},
  };
  auto socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", port());
  NoOpPeer peer(socket);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(peer.call(c.write), 0);
  }
}

// Regression: a server's buffered transport charged the short strings of a
// connection's whole life against the maximum message size (100 MiB) and never
// started afresh, so that a healthy pooled peer lost its connection, and a call,
// without a word after about 1.2 million ordinary calls. With the limit lowered to
// 512 KiB, 2000 calls of some 350 string bytes each (700 kB) cross it on one connection
// of each kind; one message over the limit still ends its connection.
TEST(HostilePeerLongLife, ConnectionOutlivesTheMessageLimitInSmallCalls) {
  ZOA_ENTER_PRIVATE_NETWORK();
  const zoatest::TestCertificates& certs = zoatest::TestCertificates::get();
  zoatest::ScopedEnv env;
  env.set("CertDir", certs.userDir());
  env.set("Resource", certs.resourceWithout() + ":" + certs.resourceWith());
  const int limit = 512 << 10;
  const LoweredMessageLimit lowered(limit);
  zoatest::ScopedSigpipeBlock guard;  // the over-limit call writes into a connection the server ends
  const std::string padding(300, 'p');
  const std::string overLimit(static_cast<size_t>(limit) + 1, 'o');
  const struct {
    const char* name;
    char kind;
  } kinds[] = {{"tbs_u", 'U'}, {"tbs_w", 'W'}, {"tbs_s", 'S'}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    T_Server server(k.name, k.kind);
    ASSERT_EQ(server.start(0, nullptr), 0);
    std::shared_ptr<apache::thrift::transport::TSSLSocketFactory> factory;  // outlives the socket
    std::shared_ptr<apache::thrift::transport::TTransport> socket;
    if (k.kind == 'U') {
      socket = std::make_shared<apache::thrift::transport::TSocket>("127.0.0.1", server.port());
    } else {
      factory = tr::createSSLSocketFactory("client", k.kind);
      socket = factory->createSocket("127.0.0.1", server.port());
    }
    {
      NoOpPeer peer(socket);
      int answered = 0;
      try {
        while (answered < 2000 && peer.call(unknownString(padding)) == 0) ++answered;
      } catch (const apache::thrift::TException& e) {
        ADD_FAILURE() << "call " << answered << ": " << e.what();
      }
      EXPECT_EQ(answered, 2000);
      EXPECT_THROW(peer.call(unknownString(overLimit)), apache::thrift::TException);
    }
    EXPECT_EQ(server.stop(), 0);
  }
}

// Regression: a length within the message limit was allocated (and zeroed) in full
// before its bytes arrived, so that peers which announce 96 MB and then fall silent
// pinned 96 MB each for as long as they stayed connected. Now they cost what they
// sent; the server goes on serving others and stops with them still connected.
TEST_F(HostilePeerTest, SilentPeersCostOnlyWhatTheySent) {
  const long peakBefore = peakRssMegabytes();
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 24; ++i) {
    silent.push_back(std::make_unique<RawPeer>(port()));
    ASSERT_TRUE(silent.back()->connected());
    // A call the server answers, so that its connection thread is known to read on;
    // then even peers announce inVals, odd ones a method name, and send 1 kB of it.
    const std::string head = i % 2 == 0 ? kInvoke + kEmptyPor + inValsOf(96u << 20)
                                        : bytes({0x80, 0x01, 0x00, 0x01}) + be32(96u << 20);
    ASSERT_TRUE(silent.back()->send(callOf("foo") + bytes({0x00}) + head + std::string(1024, 'z')));
    ASSERT_TRUE(silent.back()->answered());
  }
  std::vector<std::unique_ptr<RawPeer>> idle;  // connected, nothing sent at all
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<RawPeer>(port()));
  EXPECT_EQ(askPlain(port()), kServed);
  EXPECT_EQ(m_server.stop(), 0);
  for (auto& peer : silent) EXPECT_TRUE(peer->closedByServer());
  EXPECT_LT(peakRssMegabytes() - peakBefore, 512) << "memory was committed for lengths never sent";
}

// Regression: a failed accept (here EMFILE) ended the Thrift server loop, so that a
// burst of connections that exhausted the process's descriptors left the server deaf
// for good ("TServerTransport died"), state Down, every later connect refused.
TEST(HostilePeerBurst, ServerServesAgainAfterDescriptorsRanOut) {
  zoatest::inFreshProcess([] {
    const std::string netError = zoatest::enterPrivateNetwork();
    ASSERT_EQ(netError, "");
    zoatest::traceCapture();  // Thrift's own report of the failed accept lands here
    T_Server server("tbs_u", 'U');
    ASSERT_EQ(server.start(0, nullptr), 0);
    // A call, a refused message and a caught transport exception first: UBSan's type
    // checks need a free descriptor the first time they meet a type, and the types of
    // the accept path and of Thrift's report must not be met first without one.
    EXPECT_EQ(askPlain(server.port()), kServed);
    RawPeer refused(server.port());
    ASSERT_TRUE(refused.send(bytes({0x80, 0x01, 0x00, 0x07}) + be32(1) + "x" + be32(0)));
    ASSERT_TRUE(refused.closedByServer());
    using apache::thrift::transport::TTransportException;
    try {
      throw TTransportException(TTransportException::UNKNOWN);
    } catch (const TTransportException& e) {
      ASSERT_EQ(e.getType(), TTransportException::UNKNOWN);
    }
    // The peers' sockets exist before the limit drops; the server's accepts cannot
    // get descriptors of their own once it has.
    std::vector<Fd> peers;
    for (int i = 0; i < 40; ++i) peers.emplace_back(::socket(AF_INET, SOCK_STREAM, 0));
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(peers.back().get() + 4);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (Fd& peer : peers) {
      ASSERT_EQ(::connect(peer.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      // A first byte, so that the listening socket (deferred accept) hands it over.
      ASSERT_EQ(::send(peer.get(), "\x80", 1, MSG_NOSIGNAL), 1);
    }
    const std::string failed = "Thrift: TServerSocket::acceptImpl() ::accept() : Too many open files";
    for (int i = 0; i < 600 && !zoatest::traced(failed); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // hang guard, not timing
    }
    ASSERT_TRUE(zoatest::traced(failed)) << zoatest::tracedLines();
    // The limit goes back up before the peers leave: the connections they end are torn
    // down on the server's threads, and UBSan's type check of an object it has not met
    // at that address needs a descriptor (a pipe) of its own, else it reports a valid
    // object as one with an invalid vptr.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    peers.clear();
    EXPECT_EQ(server.state(), T_Server::Up);
    EXPECT_EQ(askPlain(server.port()), kServed);
    EXPECT_FALSE(zoatest::traced("TServerTransport died")) << zoatest::tracedLines();
    EXPECT_EQ(server.stop(), 0);
  });
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Regression: a std::bad_alloc while a connection thread read a peer's arguments left
// the thread (the Thrift connection loop catches Thrift exceptions only) and ended the
// process with std::terminate. Under an address-space limit a 96 MB inVals, sent in
// full, cannot be allocated; that connection ends, and the server serves on.
TEST(HostilePeerMemory, AllocationFailureEndsOneConnectionNotTheProcess) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
  zoatest::inFreshProcess([] {
    ASSERT_EQ(zoatest::enterPrivateNetwork(), "");
    T_Server server("tbs_u", 'U');
    ASSERT_EQ(server.start(0, nullptr), 0);
    const std::string message =
        kInvoke + kEmptyPor + inValsOf(96u << 20) + std::string(96u << 20, 'v');
    RawPeer peer(server.port());
    ASSERT_TRUE(peer.connected());
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    rlimit low = saved;
    // What the process maps now and 48 MB more: too little for 96 MB.
    const uint64_t mapped = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    low.rlim_cur = static_cast<rlim_t>(mapped + (48u << 20));
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &low), 0);
    peer.send(message);  // fails part-way once the server has ended the connection
    const bool closed = peer.closedByServer();
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &saved), 0);
    EXPECT_TRUE(closed);
    EXPECT_EQ(askPlain(server.port()), kServed);
    EXPECT_EQ(server.stop(), 0);
  });
}

// What the Thrift connection loop would let escape its thread (and so end the process)
// ends the one connection instead; Thrift exceptions still reach the loop.
class ThrowingProcessor : public apache::thrift::TProcessor {
 public:
  explicit ThrowingProcessor(std::function<void()> fail) : m_fail(std::move(fail)) {}
  bool process(std::shared_ptr<apache::thrift::protocol::TProtocol>,
               std::shared_ptr<apache::thrift::protocol::TProtocol>, void*) override {
    m_fail();
    return true;
  }

 private:
  std::function<void()> m_fail;
};

TEST(GuardedProcessorTest, FailuresOtherThanThriftsEndTheConnection) {
  const struct {
    const char* what;
    std::function<void()> fail;
  } ends[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }},
      {"runtime_error", [] { throw std::runtime_error("boom"); }},
      {"not an exception class", [] { throw 42; }},
  };
  for (const auto& c : ends) {
    SCOPED_TRACE(c.what);
    tr::GuardedProcessor guarded(std::make_shared<ThrowingProcessor>(c.fail));
    bool more = true;
    EXPECT_NO_THROW(more = guarded.process(nullptr, nullptr, nullptr));
    EXPECT_FALSE(more);
  }
  using apache::thrift::transport::TTransportException;
  tr::GuardedProcessor passes(std::make_shared<ThrowingProcessor>(
      [] { throw TTransportException(TTransportException::END_OF_FILE); }));
  EXPECT_THROW(passes.process(nullptr, nullptr, nullptr), TTransportException);
  tr::GuardedProcessor answers(std::make_shared<ThrowingProcessor>([] {}));
  EXPECT_TRUE(answers.process(nullptr, nullptr, nullptr));
}

// The first flight of a TLS client, made with a memory BIO, for peers that stop or
// vanish after it.
std::string clientHello() {
  zoatest::SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  zoatest::SslPtr ssl(SSL_new(ctx.get()));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl.get(), in, out);  // owned by ssl from here
  SSL_connect(ssl.get());           // wants the server's answer; the hello is in `out`
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  return std::string(data, static_cast<size_t>(length));
}

// Peers that stall in the handshake or vanish during it hold only their own
// connection thread: other TLS clients are served, and stop returns with the stalled
// ones still connected.
TEST(HostilePeerTls, StalledAndVanishingHandshakesHoldUpNobody) {
  ZOA_ENTER_PRIVATE_NETWORK();
  const zoatest::TestCertificates& certs = zoatest::TestCertificates::get();
  zoatest::ScopedEnv env;
  env.set("CertDir", certs.userDir());
  env.set("Resource", certs.resourceWith());
  T_Server server("tbs_w", 'W');
  ASSERT_EQ(server.start(0, nullptr), 0);
  zoatest::ScopedSigpipeBlock guard;  // the raw peers write into connections the server ends
  const std::string hello = clientHello();
  ASSERT_GT(hello.size(), 5u);

  std::vector<std::unique_ptr<RawPeer>> stalled;
  for (int i = 0; i < 6; ++i) {
    stalled.push_back(std::make_unique<RawPeer>(server.port()));
    // Half a record header, half the hello, or the whole hello and no answer.
    const size_t cut = i % 3 == 0 ? 3 : i % 3 == 1 ? hello.size() / 2 : hello.size();
    ASSERT_TRUE(stalled.back()->send(hello.substr(0, cut)));
  }
  for (int i = 0; i < 6; ++i) {
    RawPeer vanishing(server.port());
    ASSERT_TRUE(vanishing.send(hello.substr(0, i % 2 == 0 ? hello.size() : 10)));
    vanishing.vanish();
  }
  auto socket =
      tr::createSSLSocketFactory("client", 'W')->createSocket("127.0.0.1", server.port());
  socket->open();
  EXPECT_EQ(zoatest::callUnknownMethod(socket, "foo"), kServed);
  socket->close();
  EXPECT_EQ(server.stop(), 0);
  for (auto& peer : stalled) EXPECT_TRUE(peer->closedByServer());
}

}  // namespace
