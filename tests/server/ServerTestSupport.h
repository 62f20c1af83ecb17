#pragma once
// Helpers of the bridge-server tests: trace capture, a blocking listener that takes a
// port away from the servers, and one raw BridgeServer exchange that needs no handler
// (an unknown method name, which the dispatcher itself answers).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "Frame/Trace.h"
#include "support/TextLines.h"

namespace zoatest {

// Switches trace class "gs" on for this process. The flag word is fixed at its first
// use, so this works when it runs before any trace line (ctest runs every test in a
// process of its own); the caller skips trace assertions otherwise.
inline bool enableServerTraces() {
  ::setenv("DEBUG_THRIFTBRIDGE", "gs:si", 1);
  return ZOA::Framework::Remoting::ThriftRpc::traceOn(ZOA::Framework::Remoting::ThriftRpc::kTraceGs);
}

inline std::string pidPrefix() {
  std::ostringstream s;
  s << "pid[" << ZOA::Framework::Remoting::ThriftRpc::processId() << "] ";
  return s.str();
}

// Holds a port on all local addresses, listening, for the lifetime of the object.
class PortBlocker {
 public:
  explicit PortBlocker(int port) : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
           ::listen(m_fd, 1) == 0;
  }
  ~PortBlocker() { ::close(m_fd); }
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;
  bool ok() const { return m_ok; }

 private:
  int m_fd;
  bool m_ok = false;
};

// Sends a call of method `name` with empty arguments over `transport` (buffered
// binary protocol, as the bridge servers speak it) and returns the text of the
// TApplicationException the server answers with, or why there was none.
inline std::string callUnknownMethod(std::shared_ptr<apache::thrift::transport::TTransport> transport,
                                     const std::string& name) {
  using namespace apache::thrift;
  auto buffered = std::make_shared<transport::TBufferedTransport>(transport);
  protocol::TBinaryProtocol proto(buffered);
  proto.writeMessageBegin(name, protocol::T_CALL, 0);
  proto.writeStructBegin("args");
  proto.writeFieldStop();
  proto.writeStructEnd();
  proto.writeMessageEnd();
  buffered->writeEnd();
  buffered->flush();
  std::string replyName;
  protocol::TMessageType type;
  int32_t seqid = 0;
  proto.readMessageBegin(replyName, type, seqid);
  if (type != protocol::T_EXCEPTION) return "reply is not an exception";
  TApplicationException x;
  x.read(&proto);
  proto.readMessageEnd();
  return x.what();
}

}  // namespace zoatest
