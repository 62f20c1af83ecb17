#pragma once
// A peer that speaks the service directly, for tests that send what no bridge would: the
// generated client on a buffered socket to the server of a POR, and the blob encoding
// of one reference text.
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <memory>
#include <string>

#include "BridgeServer.h"

namespace zoatest {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

class RawPeer {
 public:
  explicit RawPeer(const thr::ZOA_POR& por) {
    auto socket = std::make_shared<apache::thrift::transport::TSocket>(por.serverInfo.ep.addr, por.serverInfo.ep.port);
    m_transport = std::make_shared<apache::thrift::transport::TBufferedTransport>(socket);
    client = std::make_unique<thr::BridgeServerClient>(
        std::make_shared<apache::thrift::protocol::TBinaryProtocol>(m_transport));
    m_transport->open();
  }
  ~RawPeer() { m_transport->close(); }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  std::unique_ptr<thr::BridgeServerClient> client;

 private:
  std::shared_ptr<apache::thrift::transport::TTransport> m_transport;
};

// The bytes of a blob's 32-bit length followed by the text.
inline std::string lengthAndText(const std::string& text) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((text.size() >> shift) & 0xff);
  return out + text;
}

}  // namespace zoatest
