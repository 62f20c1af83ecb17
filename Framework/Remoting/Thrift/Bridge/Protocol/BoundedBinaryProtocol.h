#pragma once
// The binary protocol (strict read off, strict write on) with reading rules for bytes that
// come from a peer: the bridge servers read their connections with it, and the client
// connections read their replies with it.
//
// A string or binary field is read as its bytes arrive, so that a length prefix costs
// memory only once the peer has sent the bytes it announces: a peer that claims 2 GB
// and sends nothing holds at most kReadStep bytes. What one message may cost is
// bounded by the transport's maximum message size (the limit that the Thrift
// transports already apply to every single read): its strings' bytes, plus for every
// container element the fewest bytes it can be encoded in (kKeptEntryBytes for an
// entry of a map kept in memory, a POR's attributes), must fit in it. There is
// no count limit of its own: a peer may send an unknown list, set or map of any size,
// which is skipped as it arrives and costs no memory. Every string read goes through
// these rules: the message name, fields, the texts of exceptions, skipped fields. A
// message that breaks a rule ends its connection; other connections are not affected.
// On a DirectReadTransport the transport's own budget is started afresh with every
// message as well.
// The value blobs, the one large field of the bridge's messages, can also be read into
// and written from memory of the caller's (readBinaryInto, writeBinaryPieces), with the
// same rules and the same bytes on the wire as readBinary and writeBinary.
// Owned by the one thread that reads (and writes) with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TTransport.h>

#include "Protocol/BlobPieces.h"
#include "Protocol/ByteSink.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class DirectReadTransport;

class BoundedBinaryProtocol : public apache::thrift::protocol::TBinaryProtocol {
 public:
  // Strings up to this size are read in one piece; longer ones grow by doubling.
  static constexpr uint32_t kReadStep = 1024 * 1024;
  // About what an entry of a map read into memory costs: its tree node and two strings.
  static constexpr uint32_t kKeptEntryBytes = 128;

  // How a message that claims more than its budget is refused.
  enum class Refusal {
    // A TProtocolException SIZE_LIMIT whose text names the claim and the budget: the
    // servers' connection loop writes it to the log as it ends the connection.
    kSizeLimit,
    // A TTransportException END_OF_FILE "MaxMessageSize reached", what Thrift's
    // transports raise for a message beyond the maximum size: the callers of a client
    // connection handle it as the broken reply it is, as they always have.
    kMaxMessageSize,
  };

  BoundedBinaryProtocol(const std::shared_ptr<apache::thrift::transport::TTransport>& transport,
                        Refusal refusal);

  uint32_t readMessageBegin_virt(std::string& name, apache::thrift::protocol::TMessageType& messageType,
                                 int32_t& seqid) override;
  uint32_t readString_virt(std::string& str) override;
  uint32_t readBinary_virt(std::string& str) override;
  // Through the virtual interface, so that skipped strings and containers are bounded
  // too. The skip walks nested values with the free function, not through here again.
  uint32_t skip_virt(apache::thrift::protocol::TType type) override;
  // The container heads are read here rather than by the base, whose own check of the
  // bytes a count needs overflows on counts that a peer may send.
  uint32_t readMapBegin_virt(apache::thrift::protocol::TType& keyType,
                             apache::thrift::protocol::TType& valType, uint32_t& size) override;
  uint32_t readListBegin_virt(apache::thrift::protocol::TType& elemType, uint32_t& size) override;
  uint32_t readSetBegin_virt(apache::thrift::protocol::TType& elemType, uint32_t& size) override;

  // `protocol` as this class when it is one (and not a class derived from it), else null:
  // cheaper than a dynamic_cast, which a call would otherwise pay for every blob.
  static BoundedBinaryProtocol* of(apache::thrift::protocol::TProtocol* protocol) {
    return protocol != nullptr && typeid(*protocol) == typeid(BoundedBinaryProtocol)
               ? static_cast<BoundedBinaryProtocol*>(protocol)
               : nullptr;
  }

  // readBinary into `sink`: the same bytes read, the same budget charged and refusals
  // made, the same growth only as the bytes arrive, but no string in between.
  uint32_t readBinaryInto(ByteSink& sink);
  // writeBinary of the blob that `pieces` make, with the bytes on the wire of
  // writeBinary: each piece goes to the transport from where it lies.
  uint32_t writeBinaryPieces(const BlobPieces& pieces);

 private:
  uint32_t readType(apache::thrift::protocol::TType& type);
  uint32_t readCount(uint32_t& size);
  uint32_t fewestBytes(apache::thrift::protocol::TType type);
  void charge(const char* container, uint32_t count, uint64_t bytesPerElement);
  uint32_t readBounded(std::string& str);
  uint32_t readBoundedBody(std::string& str, int32_t size);
  // Charges a string of `size` bytes to the message's budget, or refuses it.
  uint32_t admitString(int32_t size);
  [[noreturn]] void refuse(const std::string& what) const;

  DirectReadTransport* const m_transport;  // the protocol's own transport, when it is one
  const Refusal m_refusal;
  const uint32_t m_maxMessageBytes;
  uint32_t m_budget;        // bytes (as counted above) the current message may still carry
  uint32_t m_skipping = 0;  // inside skip_virt: values read are dropped
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
