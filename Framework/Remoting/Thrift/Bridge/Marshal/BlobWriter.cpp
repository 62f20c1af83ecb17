/*
 * Appends encoded values to one blob through a conversion context that counts the bytes, while a
 * BlobStorage holds them. The storage's size is brought up to date after each write, whereas the
 * read accessors go by the context. Starting over resets both together, and with a lender its
 * loans too.
 */
#include "Marshal/BlobWriter.h"

#include "Marshal/ConverterDispatch.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

BlobWriter::BlobWriter(ThriftRpcBridgeData* bridge) : BlobWriter(bridge, m_ownStorage) {}

BlobWriter::BlobWriter(ThriftRpcBridgeData* bridge, BlobStorage& storage) : m_storage(storage) {
  m_storage.clear();
  m_context.bridgeRecord = bridge;
  m_context.octetStorage = &m_storage;
}

BlobWriter::BlobWriter(ThriftRpcBridgeData* bridge, OutgoingBlob& blob)
    : m_storage(blob.storage()), m_lender(&blob) {
  blob.dropLoans();
  m_storage.clear();
  m_context.bridgeRecord = bridge;
  m_context.octetStorage = &m_storage;
  m_context.lender = &blob;
}

void BlobWriter::write(ZOATypeCode_20_0* typeCode, const void* value) {
  // The storage holds the blob as far as it got, also when the conversion raises.
  struct Settle {
    BlobWriter& writer;
    // Runs on return and on a raise alike; octets is still null when nothing was written, which
    // gives size 0.
    ~Settle() { writer.m_storage.setSize(writer.m_context.octets == nullptr ? 0 : writer.m_context.octetidx); }
  } settle{*this};
  convertBinToRpc(m_context, typeCode, value);
}

std::string_view BlobWriter::view() {
  if (m_context.octets == nullptr) return std::string_view();
  // octetidx already counts lent blocks, so they must be copied in before the whole range can be
  // read.
  if (m_lender != nullptr) m_lender->settle();
  return std::string_view(reinterpret_cast<const char*>(m_context.octets), m_context.octetidx);
}

std::string BlobWriter::bytes() { return std::string(view()); }

std::string BlobWriter::take() {
  std::string blob(view());
  restart();
  return blob;
}

void BlobWriter::restart() {
  if (m_lender != nullptr) m_lender->dropLoans();
  m_storage.clear();
  m_context.octets = nullptr;
  m_context.octetidx = 0;
  // Growth starts again from 0 although the storage keeps its room.
  m_context.octetcap = 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
