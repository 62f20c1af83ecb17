#pragma once
// The protocol factory of the bridge servers: BoundedBinaryProtocol, whose reading rules
// bound what a peer's message may cost, with a claim beyond a message's budget refused
// as a protocol error that names the claim (the connection loop writes it to the log
// and ends that connection). On an IncomingTransport the transport's own budget is
// started afresh with every message as well.
// Thread-safe: the factory has no mutable state; each protocol is owned by the one
// connection thread that reads with it.
#include <cstdint>
#include <memory>

#include <thrift/protocol/TProtocol.h>
#include <thrift/transport/TTransport.h>

#include "Protocol/BoundedBinaryProtocol.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class IncomingProtocolFactory : public apache::thrift::protocol::TProtocolFactory {
 public:
  // What an entry of a map kept in memory is charged against a message's budget.
  static constexpr uint32_t kKeptEntryBytes = BoundedBinaryProtocol::kKeptEntryBytes;

  std::shared_ptr<apache::thrift::protocol::TProtocol> getProtocol(
      std::shared_ptr<apache::thrift::transport::TTransport> transport) override;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
