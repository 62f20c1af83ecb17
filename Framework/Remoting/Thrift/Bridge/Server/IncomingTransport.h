#pragma once
// The buffered transport of a bridge server's connections, whose message budget the
// server's protocol starts afresh with every message it reads.
//
// Thrift's buffered transport charges every string it hands out of its read buffer
// against the maximum message size and resets that budget only in flush(). A client's
// single transport is flushed with every call it sends; a server reads on a transport
// of its own that is never flushed, so the budget would cover the connection's whole
// life and a healthy pooled peer would lose its connection, without a word, after
// about a maximum message size worth of small strings. The per-message limit stays.
// Large reads skip the read buffer; the budget restarts with DirectReadTransport's
// beginMessage, which the servers' protocol calls at the head of every message.
// A transport is owned by the one connection thread that reads (or writes) with it; the
// factory, used by the server thread, does not change after construction.
#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TTransport.h>

#include "Protocol/DirectReadTransport.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class IncomingTransport : public DirectReadTransport {
 public:
  IncomingTransport(std::shared_ptr<apache::thrift::transport::TTransport> transport,
                    std::shared_ptr<apache::thrift::TConfiguration> configuration);

  // Makes the transports of a server's connections with the maximum message size that
  // maxMessageBytes() gives when the factory is made.
  class Factory : public apache::thrift::transport::TTransportFactory {
   public:
    Factory();
    std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
        std::shared_ptr<apache::thrift::transport::TTransport> transport) override;

   private:
    const std::shared_ptr<apache::thrift::TConfiguration> m_configuration;
  };

  // Thrift's default maximum message size (100 MiB) unless a test has lowered it.
  static int maxMessageBytes();
  // Test seam: servers started from now on use `bytes` as their maximum message size;
  // 0 restores the default.
  static void setMaxMessageBytesForTesting(int bytes);
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
