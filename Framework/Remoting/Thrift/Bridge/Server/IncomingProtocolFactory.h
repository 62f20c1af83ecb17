#pragma once
// The protocol factory of the bridge servers: the binary protocol (strict read off,
// strict write on) with reading rules for bytes that come from peers.
//
// A string or binary field is read as its bytes arrive, so that a length prefix costs
// memory only once the peer has sent the bytes it announces: a peer that claims 2 GB
// and sends nothing holds at most kReadStep bytes. What one message may cost is
// bounded by the transport's maximum message size (the limit that the Thrift
// transports already apply to every single read): its strings' bytes, plus for every
// container element the fewest bytes it can be encoded in (kKeptEntryBytes for an
// entry of a map kept in memory, a POR's attributes), must fit in it. There is
// no count limit of its own: a peer may send an unknown list, set or map of any size,
// which is skipped as it arrives and costs no memory. A message that breaks a rule
// ends its connection; other connections are not affected. On an IncomingTransport the
// transport's own budget is started afresh with every message as well.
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
  // About what an entry of a map read into memory costs: its tree node and two strings.
  static constexpr uint32_t kKeptEntryBytes = 128;

  std::shared_ptr<apache::thrift::protocol::TProtocol> getProtocol(
      std::shared_ptr<apache::thrift::transport::TTransport> transport) override;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
