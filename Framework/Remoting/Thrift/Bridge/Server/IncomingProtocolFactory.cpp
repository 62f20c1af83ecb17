#include "Server/IncomingProtocolFactory.h"

#include <algorithm>
#include <string>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>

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
// the base's own string limit stays as a backstop at the message budget.
class IncomingBinaryProtocol : public TBinaryProtocol {
 public:
  explicit IncomingBinaryProtocol(const std::shared_ptr<TTransport>& transport)
      : TBinaryProtocol(transport, maxMessageBytes(*transport),
                        IncomingProtocolFactory::kMaxContainerEntries, false, true),
        m_maxMessageBytes(static_cast<uint32_t>(maxMessageBytes(*transport))),
        m_budget(m_maxMessageBytes) {}

  uint32_t readMessageBegin_virt(std::string& name, TMessageType& messageType,
                                 int32_t& seqid) override {
    m_budget = m_maxMessageBytes;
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
  // Through the virtual interface, so that skipped strings are bounded too.
  uint32_t skip_virt(TType type) override {
    return apache::thrift::protocol::skip(*static_cast<TProtocol*>(this), type);
  }

 private:
  static int32_t maxMessageBytes(TTransport& transport) {
    const auto configuration = transport.getConfiguration();
    const int limit = configuration ? configuration->getMaxMessageSize()
                                    : apache::thrift::TConfiguration::DEFAULT_MAX_MESSAGE_SIZE;
    return std::max(limit, 1);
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

  const uint32_t m_maxMessageBytes;
  uint32_t m_budget;  // string bytes the current message may still carry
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
