/*
 * Builds the transports of a server's connections, which share the one configuration of their
 * factory; the limit is read once, in the factory's constructor, so a later change of the override
 * does not reach connections that an existing factory makes.
 */
#include "Server/IncomingTransport.h"

#include <atomic>
#include <utility>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::TConfiguration;
using apache::thrift::transport::TTransport;

namespace {
std::atomic<int> g_maxMessageBytesForTesting{0};  // 0: Thrift's default
}  // namespace

IncomingTransport::IncomingTransport(std::shared_ptr<TTransport> transport,
                                     std::shared_ptr<TConfiguration> configuration)
    : DirectReadTransport(std::move(transport), std::move(configuration)) {}

IncomingTransport::Factory::Factory()
    : m_configuration(std::make_shared<TConfiguration>(maxMessageBytes())) {}

std::shared_ptr<TTransport> IncomingTransport::Factory::getTransport(
    std::shared_ptr<TTransport> transport) {
  return std::make_shared<IncomingTransport>(std::move(transport), m_configuration);
}

int IncomingTransport::maxMessageBytes() {
  const int lowered = g_maxMessageBytesForTesting.load();
  // Zero and negative overrides both select the default; a positive one is returned as it is, even
  // above the default.
  return lowered > 0 ? lowered : TConfiguration::DEFAULT_MAX_MESSAGE_SIZE;
}

void IncomingTransport::setMaxMessageBytesForTesting(int bytes) {
  g_maxMessageBytesForTesting.store(bytes);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
