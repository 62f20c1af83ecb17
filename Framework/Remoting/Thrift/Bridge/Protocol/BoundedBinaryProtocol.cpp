#include "Protocol/BoundedBinaryProtocol.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "Protocol/DirectReadTransport.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

int32_t maxMessageBytes(TTransport& transport) {
  const auto configuration = transport.getConfiguration();
  const int limit = configuration ? configuration->getMaxMessageSize()
                                  : apache::thrift::TConfiguration::DEFAULT_MAX_MESSAGE_SIZE;
  return std::max(limit, 1);
}

}  // namespace

// The base class reads message names and skipped fields with its own non-virtual calls,
// so those two entry points are taken over as well; the base's own string limit stays
// as a backstop at the message budget. Container counts are charged to the same budget
// (the base's count limit is off).
BoundedBinaryProtocol::BoundedBinaryProtocol(const std::shared_ptr<TTransport>& transport,
                                             Refusal refusal)
    : apache::thrift::protocol::TBinaryProtocol(transport, maxMessageBytes(*transport), 0, false, true),
      m_transport(dynamic_cast<DirectReadTransport*>(transport.get())),
      m_refusal(refusal),
      m_maxMessageBytes(static_cast<uint32_t>(maxMessageBytes(*transport))),
      m_budget(m_maxMessageBytes) {}

uint32_t BoundedBinaryProtocol::readMessageBegin_virt(std::string& name, TMessageType& messageType,
                                                      int32_t& seqid) {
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

uint32_t BoundedBinaryProtocol::readString_virt(std::string& str) { return readBounded(str); }

uint32_t BoundedBinaryProtocol::readBinary_virt(std::string& str) { return readBounded(str); }

uint32_t BoundedBinaryProtocol::skip_virt(TType type) {
  ++m_skipping;
  struct Leave {
    uint32_t& depth;
    ~Leave() { --depth; }
  } leave{m_skipping};
  return apache::thrift::protocol::skip(*static_cast<TProtocol*>(this), type);
}

uint32_t BoundedBinaryProtocol::readMapBegin_virt(TType& keyType, TType& valType, uint32_t& size) {
  uint32_t result = readType(keyType);
  result += readType(valType);
  result += readCount(size);
  // Only the maps of declared fields are kept; a skipped map costs its encoding.
  const uint64_t entryBytes =
      m_skipping > 0 ? uint64_t{fewestBytes(keyType)} + fewestBytes(valType) : kKeptEntryBytes;
  charge("map", size, entryBytes);
  return result;
}

uint32_t BoundedBinaryProtocol::readListBegin_virt(TType& elemType, uint32_t& size) {
  const uint32_t result = readType(elemType) + readCount(size);
  charge("list", size, fewestBytes(elemType));
  return result;
}

uint32_t BoundedBinaryProtocol::readSetBegin_virt(TType& elemType, uint32_t& size) {
  const uint32_t result = readType(elemType) + readCount(size);
  charge("set", size, fewestBytes(elemType));
  return result;
}

uint32_t BoundedBinaryProtocol::readType(TType& type) {
  int8_t code = 0;
  const uint32_t result = readByte(code);
  type = static_cast<TType>(code);
  return result;
}

uint32_t BoundedBinaryProtocol::readCount(uint32_t& size) {
  int32_t count = 0;
  const uint32_t result = readI32(count);
  if (count < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  size = static_cast<uint32_t>(count);
  return result;
}

// The fewest bytes an element of this type takes on the wire; at least 1, so that no
// count is free (Thrift counts an empty struct as 0 bytes, though its stop byte is 1).
uint32_t BoundedBinaryProtocol::fewestBytes(TType type) {
  return static_cast<uint32_t>(std::max(getMinSerializedSize(type), 1));
}

void BoundedBinaryProtocol::charge(const char* container, uint32_t count, uint64_t bytesPerElement) {
  const uint64_t wanted = uint64_t{count} * bytesPerElement;
  if (wanted > m_budget) {
    refuse(std::string(container) + " of " + std::to_string(count) + " entries needs " +
           std::to_string(wanted) + " of the " + std::to_string(m_budget) +
           " bytes left for this message of at most " + std::to_string(m_maxMessageBytes) + " bytes");
  }
  m_budget -= static_cast<uint32_t>(wanted);
}

uint32_t BoundedBinaryProtocol::readBounded(std::string& str) {
  int32_t size = 0;
  const uint32_t result = readI32(size);
  return result + readBoundedBody(str, size);
}

uint32_t BoundedBinaryProtocol::admitString(int32_t size) {
  if (size < 0) throw TProtocolException(TProtocolException::NEGATIVE_SIZE);
  const auto wanted = static_cast<uint32_t>(size);
  if (wanted > m_budget) {
    refuse("string of " + std::to_string(wanted) + " bytes exceeds the " + std::to_string(m_budget) +
           " bytes left for this message of at most " + std::to_string(m_maxMessageBytes) + " bytes");
  }
  m_budget -= wanted;
  return wanted;
}

uint32_t BoundedBinaryProtocol::readBoundedBody(std::string& str, int32_t size) {
  const uint32_t wanted = admitString(size);
  if (wanted <= kReadStep) return readStringBody(str, size);
  // Grow only as the bytes arrive: each step at most doubles what has been received.
  str.clear();
  uint32_t have = 0;
  while (have < wanted) {
    const uint32_t step = std::min(wanted - have, std::max(kReadStep, have));
    str.resize(static_cast<size_t>(have) + step);
    trans_->readAll(reinterpret_cast<uint8_t*>(&str[have]), step);
    have += step;
  }
  return wanted;
}

uint32_t BoundedBinaryProtocol::readBinaryInto(ByteSink& sink) {
  int32_t size = 0;
  const uint32_t head = readI32(size);
  const uint32_t wanted = admitString(size);
  // The same steps as a string's: one piece up to kReadStep, then each step at most
  // doubling what has arrived. The sink decides where the room comes from.
  uint32_t have = 0;
  sink.setSize(0);
  while (have < wanted) {
    const uint32_t step = std::min(wanted - have, std::max(kReadStep, have));
    uint8_t* at = sink.room(have + step, have, wanted);
    trans_->readAll(at + have, step);
    have += step;
    sink.setSize(have);
  }
  return head + wanted;
}

uint32_t BoundedBinaryProtocol::writeBinaryPieces(const BlobPieces& pieces) {
  if (pieces.size > static_cast<size_t>(INT32_MAX)) throw TProtocolException(TProtocolException::SIZE_LIMIT);
  const uint32_t head = writeI32(static_cast<int32_t>(pieces.size));
  for (size_t i = 0; i < pieces.count; ++i) {
    const BlobPiece& piece = pieces.pieces[i];
    if (piece.size > 0) trans_->write(piece.data, static_cast<uint32_t>(piece.size));
  }
  return head + static_cast<uint32_t>(pieces.size);
}

void BoundedBinaryProtocol::refuse(const std::string& what) const {
  if (m_refusal == Refusal::kMaxMessageSize) {
    throw TTransportException(TTransportException::END_OF_FILE, "MaxMessageSize reached");
  }
  throw TProtocolException(TProtocolException::SIZE_LIMIT, what);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
