#include "Client/T_Client.h"

#include <atomic>

#include <thrift/TConfiguration.h>
#include <thrift/TOutput.h>
#include <thrift/transport/TSocket.h>

#include "Client/ZOASSLSocketFactory.h"
#include "Client/ZOA_SSL_Util.h"
#include "Protocol/BoundedBinaryProtocol.h"
#include "Protocol/DirectReadTransport.h"
#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::TConfiguration;
using apache::thrift::TException;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;

namespace {
std::atomic<int> g_maxMessageBytesForTesting{0};  // 0: Thrift's default
}  // namespace

T_Client::T_Client(const std::string& serverAddress_, int32_t port_, char securityType_,
                   int32_t connectTimeoutMs_)
    : serverAddress(serverAddress_), port(port_), securityType(securityType_),
      connectTimeoutMs(connectTimeoutMs_) {
  ZOA_TRACE(kTraceGc, "T_Client: srvr_addr[" << serverAddress << ":" << port << securityType << "]");
  apache::thrift::GlobalOutput.setOutputFunction(thriftOutput);
}

T_Client::~T_Client() {
  try {
    if (transport) transport->close();
  } catch (...) {
    // A peer that has gone already leaves nothing to close.
  }
  client.reset();
  transport.reset();
  factory.reset();
}

int32_t T_Client::init() {
  try {
    std::shared_ptr<TSocket> socket;  // a TLS socket is one too
    if (securityType == 'U') {
      socket = std::make_shared<TSocket>(serverAddress, port);
    } else {
      factory = createSSLSocketFactory("client", securityType);
      socket = factory->createSocket(serverAddress, port);
    }
    if (connectTimeoutMs > 0) socket->setConnTimeout(connectTimeoutMs);
    std::shared_ptr<TConfiguration> configuration;
    if (g_maxMessageBytesForTesting.load() > 0) {
      configuration = std::make_shared<TConfiguration>(g_maxMessageBytesForTesting.load());
    }
    // Every call the client sends ends in flush(), which starts the transport's
    // message budget afresh: a long-lived pooled connection is limited per reply,
    // not over its whole life. A large reply is read in large pieces.
    transport = std::make_shared<DirectReadTransport>(socket, configuration);
    client = std::make_unique<BridgeServerClient>(std::make_shared<BoundedBinaryProtocol>(
        transport, BoundedBinaryProtocol::Refusal::kMaxMessageSize));
    transport->open();
  } catch (const TException& e) {
    ZOA_TRACE_ALWAYS("T_Client: init failed, server addr [" << serverAddress << ":" << port
                                                            << securityType << "], err["
                                                            << e.what() << "]");
    client.reset();
    transport.reset();
    factory.reset();
    return -1;
  }
  ZOA_TRACE(kTraceGc, "T_Client: init ok, srvr_addr[" << serverAddress << ":" << port << securityType << "]");
  return 0;
}

BridgeServerClient* T_Client::getClient() {
  if (!client) throw TException("T_Client: connection to the server lost\n");
  return client.get();
}

int T_Client::maxMessageBytes() {
  const int bytes = g_maxMessageBytesForTesting.load();
  return bytes > 0 ? bytes : TConfiguration::DEFAULT_MAX_MESSAGE_SIZE;
}

void T_Client::setMaxMessageBytesForTesting(int bytes) { g_maxMessageBytesForTesting.store(bytes); }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
