#include "Protocol/DirectReadTransport.h"

#include <utility>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::TConfiguration;
using apache::thrift::transport::TBufferedTransport;
using apache::thrift::transport::TTransport;

DirectReadTransport::DirectReadTransport(std::shared_ptr<TTransport> transport,
                                         std::shared_ptr<TConfiguration> configuration)
    : TBufferedTransport(std::move(transport), std::move(configuration)) {}

uint32_t DirectReadTransport::readSlow(uint8_t* buf, uint32_t len) {
  // Bytes still buffered come first (the base hands them over and returns); a read
  // that would only fill the buffer to copy it out again skips the buffer.
  if (rBase_ == rBound_ && len >= rBufSize_) {
    return transport_->read(buf, len);
  }
  return TBufferedTransport::readSlow(buf, len);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
