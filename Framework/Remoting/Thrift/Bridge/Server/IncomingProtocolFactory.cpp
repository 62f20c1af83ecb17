/*
 * Wraps each transport it is handed in a new bounded protocol, so connections share no reading
 * state.
 */
#include "Server/IncomingProtocolFactory.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

std::shared_ptr<apache::thrift::protocol::TProtocol> IncomingProtocolFactory::getProtocol(
    std::shared_ptr<apache::thrift::transport::TTransport> transport) {
  // With kSizeLimit an over-budget claim surfaces as a protocol exception, which GuardedProcessor
  // counts and rethrows.
  return std::make_shared<BoundedBinaryProtocol>(transport, BoundedBinaryProtocol::Refusal::kSizeLimit);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
