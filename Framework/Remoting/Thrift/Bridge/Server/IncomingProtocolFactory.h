#pragma once
// The protocol factory of the bridge servers: the binary protocol (strict read off,
// strict write on) with reading rules for bytes that come from peers.
//
// A string or binary field is read as its bytes arrive, so that a length prefix costs
// memory only once the peer has sent the bytes it announces: a peer that claims 2 GB
// and sends nothing holds at most kReadStep bytes. The strings of one message may not
// add up to more than the transport's maximum message size (the limit that the Thrift
// transports already apply to every single read), and a map may not announce more
// than kMaxContainerEntries entries (a POR carries seven attributes). A message that
// breaks a rule ends its connection; other connections are not affected.
// Thread-safe: the factory has no mutable state; each protocol is owned by the one
// connection thread that reads with it.
#include <cstdint>
#include <memory>

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class IncomingProtocolFactory : public apache::thrift::protocol::TProtocolFactory {
 public:
  // Strings up to this size are read in one piece; longer ones grow by doubling.
  static constexpr uint32_t kReadStep = 1024 * 1024;
  static constexpr int32_t kMaxContainerEntries = 1024;

  std::shared_ptr<apache::thrift::protocol::TProtocol> getProtocol(
      std::shared_ptr<apache::thrift::transport::TTransport> transport) override;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
