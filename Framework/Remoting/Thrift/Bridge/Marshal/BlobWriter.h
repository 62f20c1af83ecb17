#pragma once
// The owner of one outgoing value blob: converts values into it, one after the other.
// The blob lies in a BlobStorage, the writer's own or one its caller keeps (a reply
// that goes to the transport from there): nothing is zero-filled, large blobs take
// their room from the process's spare buffers, and the bytes go out from where they
// were written. The write buffer's capacity (the context's octetcap) follows the
// bridge's growth rule whatever room the storage has. A conversion that raised half-way
// leaves the blob as far as it got.
// Owned by one thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "Marshal/BlobStorage.h"
#include "Marshal/ConversionContext.h"
#include "Marshal/OutgoingBlob.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class BlobWriter {
 public:
  // A blob in storage of the writer's own, freed with the writer.
  explicit BlobWriter(ThriftRpcBridgeData* bridge);
  // A blob in `storage`, which must outlive the writer: emptied first, it holds the blob
  // written so far after every write, and keeps it when the writer goes.
  BlobWriter(ThriftRpcBridgeData* bridge, BlobStorage& storage);
  // A blob in `blob`'s storage, to which large blocks are lent (see OutgoingBlob): its
  // pieces, not the storage alone, are then the blob.
  BlobWriter(ThriftRpcBridgeData* bridge, OutgoingBlob& blob);
  BlobWriter(const BlobWriter&) = delete;
  BlobWriter& operator=(const BlobWriter&) = delete;

  // Appends the encoding of the value of `typeCode` at `value`; raises on failure.
  void write(ZOATypeCode_20_0* typeCode, const void* value);

  const uint8_t* data() const { return m_context.octets; }
  uint32_t size() const { return m_context.octetidx; }
  uint32_t capacity() const { return m_context.octetcap; }
  // The blob so far, borrowed from the storage (the loans copied in first).
  std::string_view view();
  // The blob so far, as the bytes of a Thrift binary field.
  std::string bytes();
  // The same; the writer is empty afterwards and can start a new blob.
  std::string take();
  // Drops what was written and starts a new blob, as a fresh context would.
  void restart();
  ConversionContext& context() { return m_context; }

 private:
  BlobStorage m_ownStorage;
  BlobStorage& m_storage;
  OutgoingBlob* const m_lender = nullptr;
  ConversionContext m_context;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
