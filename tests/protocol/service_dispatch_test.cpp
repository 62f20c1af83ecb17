// The generated client and dispatcher, end to end over a loopback TCP connection, and
// the client's reading of replies given as wire bytes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <thrift/TApplicationException.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>

#include "BridgeServer.h"
#include "WireBytes.h"

namespace {

using namespace ZOA::Framework::Remoting::ThriftRpc;
using apache::thrift::TApplicationException;
namespace transport = apache::thrift::transport;
namespace protocol = apache::thrift::protocol;
namespace server = apache::thrift::server;
using wire::bytes;

// What the test handler's invoke does.
enum class InvokeBehaviour { Echo, ThrowThrException, ThrowStdException };

// Answers with values derived from its arguments, or with fixed ones, so the tests can tell that a
// call arrived whole. It runs on a server thread while the tests keep a pointer to it, and they
// change behaviour only between calls.
class TestHandler : public BridgeServerIf {
 public:
  InvokeBehaviour behaviour = InvokeBehaviour::Echo;

  void addReference(const ZOA_POR&) override {}
  void holdReference(const ZOA_POR&) override {}
  void releaseReference(const ZOA_POR&) override {}
  int32_t checkTypeCode(const ZOA_POR&, const std::string&) override { return 1; }
  int32_t pushTypeCode(const ZOA_POR&, const std::string&, const std::string&) override { return 0; }
  void getInterface(std::string& out, const ZOA_POR& por, const std::string& name) override {
    out = por.reference + "/" + name;
  }
  void invoke(OutArg& out, const ZOA_POR& por, const int32_t methodIndex,
              const std::string& inVals) override {
    switch (behaviour) {
      case InvokeBehaviour::Echo:
        // Each argument ends up in the result, so one that is lost or swapped on the way shows at
        // the client.
        out.error = methodIndex;
        out.outVals = por.reference + inVals;
        return;
      // The exception the service declares: its fields travel inside the result struct.
      case InvokeBehaviour::ThrowThrException: {
        ThrException te;
        te.errorCode = 2026002001;
        te.errorText = "ThriftServerUtil::lookupProxy( proxy R-32768 not found";
        throw te;
      }
      // Not declared by the service, so the client sees a TApplicationException carrying only the
      // text.
      case InvokeBehaviour::ThrowStdException:
        throw std::runtime_error("stub exploded");
    }
  }
  int32_t hackToBypassSelfSignedCertificatesOnFirstCall() override { return 0; }
};

// Signals once the server socket listens, so the fixture never sleeps.
class ListeningSignal : public server::TServerEventHandler {
 public:
  // The server calls this once it listens and before it accepts connections.
  void preServe() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listening = true;
    m_cond.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate covers a signal given before the wait begins, as well as spurious wakeups.
    m_cond.wait(lock, [this] { return m_listening; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_listening = false;  // guarded by m_mutex
};

// Runs the server and its client in one process, with a new server, port and connection for each
// test. Both ends must use the same buffered transport and binary protocol.
class LoopbackService : public ::testing::Test {
 protected:
  void SetUp() override {
    m_handler = std::make_shared<TestHandler>();
    // Port 0 lets the system pick a free one, so getPort() has the real number only once the
    // socket listens.
    m_socket = std::make_shared<transport::TServerSocket>("127.0.0.1", 0);
    m_server = std::make_shared<server::TThreadedServer>(
        std::make_shared<BridgeServerProcessor>(m_handler), m_socket,
        std::make_shared<transport::TBufferedTransportFactory>(),
        std::make_shared<protocol::TBinaryProtocolFactory>());
    auto signal = std::make_shared<ListeningSignal>();
    // Must come before the thread starts: if serve() ran without the handler, nothing would signal
    // and the wait below would never end.
    m_server->setServerEventHandler(signal);
    m_thread = std::thread([this] { m_server->serve(); });
    signal->wait();

    auto socket = std::make_shared<transport::TSocket>("127.0.0.1", m_socket->getPort());
    m_transport = std::make_shared<transport::TBufferedTransport>(socket);
    // Shared by the generated client and callUnknownMethod, so both use the same connection.
    m_protocol = std::make_shared<protocol::TBinaryProtocol>(m_transport);
    m_client = std::make_unique<BridgeServerClient>(m_protocol);
    m_transport->open();
  }

  void TearDown() override {
    // Closing the client first lets the server's connection thread see the end of the stream.
    // stop() then makes serve() return, and the join is required because destroying a joinable
    // std::thread terminates the process.
    m_transport->close();
    m_server->stop();
    m_thread.join();
  }

  // Sends a call the dispatch table does not know and reads the answer.
  TApplicationException callUnknownMethod(const std::string& name) {
    m_protocol->writeMessageBegin(name, protocol::T_CALL, 0);
    m_protocol->writeStructBegin("args");
    // The argument struct has no fields, so the stop byte is all of it.
    m_protocol->writeFieldStop();
    m_protocol->writeStructEnd();
    m_protocol->writeMessageEnd();
    // Until this, the call sits in the transport's buffer, and reading the reply would wait for an
    // answer to a call never sent.
    m_transport->flush();

    std::string replyName;
    protocol::TMessageType type;
    int32_t seqid = -1;
    m_protocol->readMessageBegin(replyName, type, seqid);
    EXPECT_EQ(protocol::T_EXCEPTION, type);
    EXPECT_EQ(name, replyName);
    EXPECT_EQ(0, seqid);
    TApplicationException error;
    error.read(m_protocol.get());
    // The reply must be read to its end, or the next call on this connection would start in the
    // middle of it.
    m_protocol->readMessageEnd();
    return error;
  }

  std::shared_ptr<TestHandler> m_handler;
  std::shared_ptr<transport::TServerSocket> m_socket;
  std::shared_ptr<server::TThreadedServer> m_server;
  std::thread m_thread;
  std::shared_ptr<transport::TTransport> m_transport;
  std::shared_ptr<protocol::TBinaryProtocol> m_protocol;
  std::unique_ptr<BridgeServerClient> m_client;
};

TEST_F(LoopbackService, CallsCarryArgumentsAndResults) {
  ZOA_POR por;
  por.reference = "000001C4F2A03B10";
  OutArg out;
  // The explicit length matters: without it the string would end at the leading NUL and be empty.
  m_client->invoke(out, por, 3, std::string("\x00\x01", 2));
  EXPECT_EQ(3, out.error);
  EXPECT_EQ(por.reference + std::string("\x00\x01", 2), out.outVals);
  std::string text;
  m_client->getInterface(text, por, "ZOA.Framework.ZOAIService");
  EXPECT_EQ("000001C4F2A03B10/ZOA.Framework.ZOAIService", text);
  EXPECT_EQ(1, m_client->checkTypeCode(por, "Calc"));
  EXPECT_EQ(0, m_client->hackToBypassSelfSignedCertificatesOnFirstCall());
}

TEST_F(LoopbackService, UnknownMethodIsAnsweredAndTheConnectionStaysUsable) {
  const TApplicationException error = callUnknownMethod("foo");
  EXPECT_EQ(TApplicationException::UNKNOWN_METHOD, error.getType());
  EXPECT_EQ(1, static_cast<int>(error.getType()));
  EXPECT_STREQ("Invalid method name: 'foo'", error.what());
  // A second call on the same connection works only if the dispatcher consumed the unknown call
  // completely.
  EXPECT_EQ(0, m_client->hackToBypassSelfSignedCertificatesOnFirstCall());
}

TEST_F(LoopbackService, HandlerFailuresReachTheClient) {
  ZOA_POR por;
  OutArg out;

  m_handler->behaviour = InvokeBehaviour::ThrowThrException;
  try {
    m_client->invoke(out, por, 0, "");
    // Not fatal, so the remaining cases still run.
    ADD_FAILURE() << "invoke returned";
  } catch (const ThrException& te) {
    EXPECT_EQ(2026002001, te.errorCode);
    EXPECT_EQ("ThriftServerUtil::lookupProxy( proxy R-32768 not found", te.errorText);
  }

  m_handler->behaviour = InvokeBehaviour::ThrowStdException;
  try {
    m_client->invoke(out, por, 0, "");
    ADD_FAILURE() << "invoke returned";
  } catch (const TApplicationException& e) {
    // Type 0 is Thrift's unknown error, used here for an exception the service does not declare;
    // the text is what() of the thrown one.
    EXPECT_EQ(0, static_cast<int>(e.getType()));
    EXPECT_STREQ("stub exploded", e.what());
  }

  // Neither failure ends the connection.
  m_handler->behaviour = InvokeBehaviour::Echo;
  m_client->invoke(out, por, 5, "");
  EXPECT_EQ(5, out.error);
}

// Replies handed to the client as wire bytes: header (strict REPLY), then the result struct.
TEST(ServiceClient, ReplyWithoutResultIsAnErrorOnlyForNonVoidMethods) {
  // Calls only the receiving half of each client method, so no request or server is needed.
  struct Case {
    const char* method;
    std::function<void(BridgeServerClient&)> receive;
    const char* error;  // null: returns normally
  } cases[] = {
      {"getInterface", [](BridgeServerClient& c) { std::string s; c.recv_getInterface(s); },
       "getInterface failed: unknown result"},
      {"invoke", [](BridgeServerClient& c) { OutArg o; c.recv_invoke(o); },
       "invoke failed: unknown result"},
      {"checkTypeCode", [](BridgeServerClient& c) { c.recv_checkTypeCode(); },
       "checkTypeCode failed: unknown result"},
      {"addReference", [](BridgeServerClient& c) { c.recv_addReference(); }, nullptr},
      {"releaseReference", [](BridgeServerClient& c) { c.recv_releaseReference(); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    wire::MemoryProtocol channel;
    const std::string name = c.method;
    char header[32];
    // The name's length as eight hex digits: "getInterface" has 12 characters, which gives
    // "80010002 0000000c". That is 17 characters and a NUL, well within the buffer.
    std::snprintf(header, sizeof header, "80010002 %08zx", name.size());
    // After the name come sequence id 0 and a lone stop byte: a result struct with neither a value
    // nor an exception.
    channel.feed(bytes(header) + name + bytes("00000000 00"));
    BridgeServerClient client(channel.protocol);
    // A void method has no value to miss, so the empty struct is its normal reply.
    if (!c.error) {
      EXPECT_NO_THROW(c.receive(client));
      continue;
    }
    try {
      c.receive(client);
      ADD_FAILURE() << "returned normally";
    } catch (const TApplicationException& e) {
      // 5 is Thrift's MISSING_RESULT.
      EXPECT_EQ(5, static_cast<int>(e.getType()));
      EXPECT_STREQ(c.error, e.what());
    }
  }
}

TEST(ServiceClient, DeclaredExceptionInReplyIsThrownAsThrException) {
  wire::MemoryProtocol channel;
  // Field 1 of the result is a struct (0c), the declared exception. In it, field 1 is an i32 (08),
  // 0x78c25652 = 2026002002, and field 2 a string (0b) of 0x0f = 15 bytes. The first closing 00
  // ends the exception, the second the result struct.
  channel.feed(bytes("80010002 00000006 'invoke' 00000000"
                     "0c 0001 08 0001 78c25652 0b 0002 0000000f 'proxy not found' 00"
                     "00"));
  BridgeServerClient client(channel.protocol);
  OutArg out;
  try {
    client.recv_invoke(out);
    ADD_FAILURE() << "returned normally";
  } catch (const ThrException& te) {
    EXPECT_EQ(2026002002, te.errorCode);
    EXPECT_EQ("proxy not found", te.errorText);
  }
}

}  // namespace
