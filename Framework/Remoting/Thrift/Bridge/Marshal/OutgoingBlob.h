#pragma once
// An outgoing value blob on its way to the transport: the bytes a BlobWriter wrote into
// its storage, and blocks of the values' own memory that it lent instead of copying
// (sequences and arrays of fixed-size numbers of kMinLoan bytes or more, whose memory
// is their encoding): the storage keeps their room, unwritten, and the pieces() give
// the transport the blob in order from where each part lies. A writer whose caller keeps
// the values alive until the blob is sent lends (the proxy's caller does, through the
// call); the stub, whose values end with its call, hands the values it lent from to
// hold(), and they are destroyed with clear() once the reply is sent. The bytes are
// those of a blob written without loans; settle() copies the loans in, for whoever
// needs the blob in one piece.
// Move-less; owned by one thread for one blob.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Marshal/BlobStorage.h"
#include "Protocol/BlobPieces.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class OutgoingBlob {
 public:
  // Blocks smaller than this are copied: a loan costs a piece of its own on the way out.
  static constexpr uint32_t kMinLoan = 64 * 1024;
  // Loans of one blob; further blocks are copied.
  static constexpr size_t kMaxLoans = 8;

  OutgoingBlob() = default;
  ~OutgoingBlob() { clear(); }
  OutgoingBlob(const OutgoingBlob&) = delete;
  OutgoingBlob& operator=(const OutgoingBlob&) = delete;

  BlobStorage& storage() { return m_storage; }
  // The blob's size, loans included (the storage's size).
  size_t size() const { return m_storage.size(); }
  size_t loans() const { return m_loanCount; }

  // Records that the `size` bytes at `offset` of the blob are those at `data`, which stay
  // as they are until the blob is sent. False when no loan is left (the caller copies).
  bool lend(uint32_t offset, const void* data, uint32_t size);
  // The pieces of the blob, in order, valid until the next change of the blob.
  BlobPieces pieces();
  // The blob in one piece: the loans copied into the storage (and no longer loans).
  std::string_view settle() { return settleFrom(0); }
  // The loans from the `first`-th on copied into the storage, for a value whose memory
  // is about to go.
  std::string_view settleFrom(size_t first);
  // Drops the loans (the blob starts afresh).
  void dropLoans() { m_loanCount = 0; }

  // Keeps `block`, which holds a value of `type` that a loan reads from, until clear():
  // then the value is destroyed (ZOA_DestroyBinary) and the block freed with `freeBlock`
  // (null: not freed). At most one value per loan.
  void hold(const ZOATypeCode_20_0* type, void* block, void (*freeBlock)(void*));
  // The blob has been sent: held values destroyed, loans dropped, the storage emptied
  // (its room kept for the next blob). Never throws.
  void clear();

 private:
  struct Loan {
    uint32_t offset;
    const uint8_t* data;
    uint32_t size;
  };
  struct Held {
    const ZOATypeCode_20_0* type;
    void* block;
    void (*freeBlock)(void*);
  };

  BlobStorage m_storage;
  Loan m_loans[kMaxLoans];  // the first m_loanCount are set
  size_t m_loanCount = 0;
  BlobPiece m_pieces[2 * kMaxLoans + 1] = {};
  // Each held value has lent at least one block: there are never more than loans.
  Held m_held[kMaxLoans];  // the first m_heldCount are set
  size_t m_heldCount = 0;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
