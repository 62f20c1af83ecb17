#include "Server/IncomingProtocolFactory.h"

#include <algorithm>
#include <string>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>

#include "Server/IncomingTransport.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TTransport;

namespace {

// The binary protocol with every string read (message name, fields, skipped fields)
// routed through readBounded. The base class reads message names and skipped fields
// with its own non-virtual calls, so those two entry points are taken over as well;
// the base's own string limit stays as a backstop at the message budget. Container
// counts are charged to the same budget (the base's count limit is off).
class IncomingBinaryProtocol : public TBinaryProtocol {
 public:
  explicit IncomingBinaryProtocol(const std::shared_ptr<TTransport>& transport)
      : TBinaryProtocol(transport, maxMessageBytes(*transport), 0, false, true),
        m_transport(dynamic_cast<IncomingTransport*>(transport.get())),
        m_maxMessageBytes(static_cast<uint32_t>(maxMessageBytes(*transport))),
        m_budget(m_maxMessageBytes) {}

  uint32_t readMessageBegin_virt(std::string& name, TMessageType& messageType,
                                 int32_t& seqid) override {
    m_budget = m_maxMessageBytes;
    if (m_transport != nullptr) m_transport->beginMessage();
    int32_t word = 0;
    uint32_t result = readI32(word);
    if (word < 0) {
      if ((word & VERSION_MASK) != VERSION_1) {
        throw TProtocolException(TProtocolException::BAD_VERSION, "Bad version identifier");
      }
      messageType = static_cast<TMessageType>(word & 0x000000ff);
      result += readBounded(name);
      result += readI32(seqid);
    } else {
      if (strict_read_) {
        throw TProtocolException(TProtocolException::BAD_VERSION,
                                 "No version identifier... old protocol client in strict mode?");
      }
      // A message without a version word starts with the length of its name.
      result += readBoundedBody(name, word);
      int8_t type = 0;
      result += readByte(type);
      messageType = static_cast<TMessageType>(type);
      result += readI32(seqid);
    }
    return result;
  }

  uint32_t readString_virt(std::string& str) override { return readBounded(str); }
  uint32_t readBinary_virt(std::string& str) override { return readBounded(str); }
  // Through the virtual interface, so that skipped strings and containers are bounded
  // too. The skip walks nested values with the free function, not through here again.
  uint32_t skip_virt(TType type) override {
    ++m_skipping;
    struct Leave {
      uint32_t& depth;
      ~Leave() { --depth; }
    } leave{m_skipping};
    return apache::thrift::protocol::skip(*static_cast<TProtocol*>(this), type);
  }

  // The container heads are read here rather than by the base, whose own check of the
  // bytes a count needs overflows on counts that a peer may send.
  uint32_t readMapBegin_virt(TType& keyType, TType& valType, uint32_t& size) override {
    uint32_t result = readType(keyType);
    result += readType(valType);
    result += readCount(size);
    // Only the maps of declared fields are kept; a skipped map costs its encoding.
    const uint64_t entryBytes = m_skipping > 0
                                    ? uint64_t{fewestBytes(keyType)} + fewestBytes(valType)
                                    : IncomingProtocolFactory::kKeptEntryBytes;
    charge("map", size, entryBytes);
    return result;
  }
  uint32_t readListBegin_virt(TType& elemType, uint32_t& size) override {
    const uint32_t result = readType(elemType) + readCount(size);
    charge("list", size, fewestBytes(elemType));
    return result;
  }
  uint32_t readSetBegin_virt(TType& elemType, uint32_t& size) override {
    const uint32_t result = readType(elemType) + readCount(size);
    charge("set", size, fewestBytes(elemType));
    return result;
  }

 private:
  static int32_t maxMessageBytes(TTransport& transport) {
    const auto configuration = transport.getConfiguration();
    const int limit = configuration ? configuration->getMaxMessageSize()
                                    : apache::thrift::TConfiguration::DEFAULT_MAX_MESSAGE_SIZE;
    return std::max(limit, 1);
  }

  uint32_t readType(TType& type) {
    int8_t code = 0;
    const uint32_t result = readByte(code);
    type = static_cast<TType>(code);
    return result;
  }

  uint32_t readCount(uint32_t& size) {
    int32_t count = 0;
    const uint32_t result = readI32(count);
    if (count < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    size = static_cast<uint32_t>(count);
    return result;
  }

  // The fewest bytes an element of this type takes on the wire; at least 1, so that no
  // count is free (Thrift counts an empty struct as 0 bytes, though its stop byte is 1).
  uint32_t fewestBytes(TType type) {
    return static_cast<uint32_t>(std::max(getMinSerializedSize(type), 1));
  }

  void charge(const char* container, uint32_t count, uint64_t bytesPerElement) {
    const uint64_t wanted = uint64_t{count} * bytesPerElement;
    if (wanted > m_budget) {
      throw TProtocolException(
          TProtocolException::SIZE_LIMIT,
          std::string(container) + " of " + std::to_string(count) + " entries needs " +
              std::to_string(wanted) + " of the " + std::to_string(m_budget) +
              " bytes left for this message of at most " + std::to_string(m_maxMessageBytes) +
              " bytes");
    }
    m_budget -= static_cast<uint32_t>(wanted);
  }

  uint32_t readBounded(std::string& str) {
    int32_t size = 0;
    const uint32_t result = readI32(size);
    return result + readBoundedBody(str, size);
  }

  uint32_t readBoundedBody(std::string& str, int32_t size) {
    if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
    const auto wanted = static_cast<uint32_t>(size);
    if (wanted > m_budget) {
      throw TProtocolException(
          TProtocolException::SIZE_LIMIT,
          "string of " + std::to_string(wanted) + " bytes exceeds the " + std::to_string(m_budget) +
              " bytes left for this message of at most " + std::to_string(m_maxMessageBytes) +
              " bytes");
    }
    m_budget -= wanted;
    if (wanted <= IncomingProtocolFactory::kReadStep) return readStringBody(str, size);
    // Grow only as the bytes arrive: each step at most doubles what has been received.
    str.clear();
    uint32_t have = 0;
    while (have < wanted) {
      const uint32_t step =
          std::min(wanted - have, std::max(IncomingProtocolFactory::kReadStep, have));
      str.resize(static_cast<size_t>(have) + step);
      trans_->readAll(reinterpret_cast<uint8_t*>(&str[have]), step);
      have += step;
    }
    return wanted;
  }

  IncomingTransport* const m_transport;  // the protocol's own transport, when it is one
  const uint32_t m_maxMessageBytes;
  uint32_t m_budget;  // bytes (as counted above) the current message may still carry
  uint32_t m_skipping = 0;  // inside skip_virt: values read are dropped
};

}  // namespace

std::shared_ptr<TProtocol> IncomingProtocolFactory::getProtocol(
    std::shared_ptr<TTransport> transport) {
  return std::make_shared<IncomingBinaryProtocol>(transport);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
