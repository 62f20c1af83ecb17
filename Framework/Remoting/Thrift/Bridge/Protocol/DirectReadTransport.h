#pragma once
// Thrift's buffered transport, except that a read larger than its read buffer, asked
// for while that buffer is empty, goes straight from the socket into the caller's
// memory.
//
// Thrift's buffered transport refills its read buffer (512 bytes by default) for every
// read, however large: an 8 MB value blob would cost some 16,000 socket reads and a
// second copy of every byte. Writes need no such help: the base already hands a write
// larger than its buffer to the socket in one piece. Buffer sizes, the bytes read and
// the message budget are the base's; only the size of the pieces read changes.
//
// The base charges every string it hands out of its read buffer against the maximum
// message size and starts that budget afresh only in flush(). A client's transport is
// flushed with every call it sends, a server's never: BoundedBinaryProtocol starts the
// budget afresh at the head of every message it reads (beginMessage), so that the
// per-message limit stays and a long-lived connection is not limited over its life.
// Owned by the one thread that reads (or writes) with it.
#include <cstdint>
#include <memory>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TBufferTransports.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class DirectReadTransport : public apache::thrift::transport::TBufferedTransport {
 public:
  DirectReadTransport(std::shared_ptr<apache::thrift::transport::TTransport> transport,
                      std::shared_ptr<apache::thrift::TConfiguration> configuration);

  uint32_t readSlow(uint8_t* buf, uint32_t len) override;

  // The head of a message: its whole budget is available again.
  void beginMessage() { resetConsumedMessageSize(); }
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
