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
//
// With the server's idle time-out, the reading transport keeps the connection's deadline
// (ConnectionDeadlines): entered while it waits for a request and again once the request's
// first bytes arrive, left when the request is whole (readEnd, before the servant is
// called) and before the socket is closed. A read that the time-out ended fails as the end
// of the connection, which the connection loop takes quietly. After a stop that gave up
// waiting for the server's connections (the stop time-out), their replies are dropped.
// A transport is owned by the one connection thread that reads (or writes) with it; the
// factory, used by the server thread, does not change after construction.
#include <atomic>
#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TTransport.h>

#include "Protocol/DirectReadTransport.h"
#include "Server/ConnectionDeadlines.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class IncomingTransport : public DirectReadTransport {
 public:
  // `deadlines` and `abandoned` may be null (no idle time-out, no stop time-out).
  IncomingTransport(std::shared_ptr<apache::thrift::transport::TTransport> transport,
                    std::shared_ptr<apache::thrift::TConfiguration> configuration,
                    std::shared_ptr<ConnectionDeadlines> deadlines = nullptr,
                    std::shared_ptr<const std::atomic<bool>> abandoned = nullptr);
  ~IncomingTransport() override;

  uint32_t readSlow(uint8_t* buf, uint32_t len) override;
  uint32_t readEnd() override;
  void writeSlow(const uint8_t* buf, uint32_t len) override;
  void flush() override;
  void close() override;

  // Makes the transports of a server's connections with the maximum message size that
  // maxMessageBytes() gives when the factory is made, and with the server's deadlines and
  // its flag of a stop that left connections behind (either may be null).
  class Factory : public apache::thrift::transport::TTransportFactory {
   public:
    explicit Factory(std::shared_ptr<ConnectionDeadlines> deadlines = nullptr,
                     std::shared_ptr<const std::atomic<bool>> abandoned = nullptr);
    std::shared_ptr<apache::thrift::transport::TTransport> getTransport(
        std::shared_ptr<apache::thrift::transport::TTransport> transport) override;

   private:
    const std::shared_ptr<apache::thrift::TConfiguration> m_configuration;
    const std::shared_ptr<ConnectionDeadlines> m_deadlines;
    const std::shared_ptr<const std::atomic<bool>> m_abandoned;
  };

  // Thrift's default maximum message size (100 MiB) unless a test has lowered it.
  static int maxMessageBytes();
  // Test seam: servers started from now on use `bytes` as their maximum message size;
  // 0 restores the default.
  static void setMaxMessageBytesForTesting(int bytes);

 private:
  bool abandoned() const { return m_abandoned && m_abandoned->load(std::memory_order_relaxed); }

  const std::shared_ptr<ConnectionDeadlines> m_deadlines;  // null without an idle time-out
  const std::shared_ptr<const std::atomic<bool>> m_abandoned;
  int m_fd = -1;  // the socket's, for the deadlines
  ConnectionDeadlines::Slot m_slot;
  bool m_inRequest = false;  // between a request's first bytes and its readEnd
  bool m_waiting = false;    // entered as waiting for a request
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
