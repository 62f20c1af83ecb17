#pragma once
// Memory that a received binary field is read into, given out by its owner as the bytes
// arrive (BoundedBinaryProtocol::readBinaryInto): the protocol asks for room step by
// step, so that the owner decides where the bytes go (storage it keeps between calls,
// without zero-filling what the read overwrites) while the protocol keeps the reading
// rules (the message budget, growth only as bytes arrive).
// Owned by one thread, like the protocol that fills it.
#include <cstdint>
#include <string_view>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Room for `size` bytes from the start, with the first `keep` bytes as they were (the
  // rest need not be initialised). `whole` is what the field claims in all: room of up
  // to that much that the sink already holds may be given at once, so that the later
  // steps need not move what has arrived, but no more than `size` may be allocated for
  // it. Throws std::bad_alloc when there is no memory.
  virtual uint8_t* room(uint32_t size, uint32_t keep, uint32_t whole) = 0;
  // The field's bytes are the first `size` (at most the last room asked for).
  virtual void setSize(uint32_t size) = 0;
  // The bytes read so far.
  virtual std::string_view bytes() const = 0;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
