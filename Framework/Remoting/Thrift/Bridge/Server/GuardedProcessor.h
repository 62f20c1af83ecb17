#pragma once
// Wraps the processor of a bridge server so that a failure which is not a Thrift
// exception (std::bad_alloc while reading a peer's arguments, anything a handler step
// outside the generated catch lets through) ends only the connection that caused it.
// The Thrift connection loop catches Thrift exceptions alone; anything else would leave
// the connection thread and end the process. Thrift exceptions pass on unchanged.
// Each message is handled within a MessageConnectMemo of its own, so that the outgoing
// calls it causes try an endpoint that refuses only once.
// Thread-safe as far as the wrapped processor is (one call per connection thread).
#include <memory>

#include <thrift/TProcessor.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class GuardedProcessor : public apache::thrift::TProcessor {
 public:
  explicit GuardedProcessor(std::shared_ptr<apache::thrift::TProcessor> processor);

  // The wrapped processor's answer; false (the connection ends) when it threw
  // anything but a Thrift exception, with an always-written trace line.
  bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
               std::shared_ptr<apache::thrift::protocol::TProtocol> out,
               void* connectionContext) override;

 private:
  const std::shared_ptr<apache::thrift::TProcessor> m_processor;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
