/*
 * Assembles an outgoing blob from its storage and the value memory lent to it. Once lend() has
 * recorded the loans, pieces() interleaves them with the storage bytes between them, or
 * settleFrom() copies them into their reserved room. Values passed to hold() outlive the loans
 * that read them, until clear() ends both.
 */
#include "Marshal/OutgoingBlob.h"

#include <cstring>

#include "ZOA/ZOABinary.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

bool OutgoingBlob::lend(uint32_t offset, const void* data, uint32_t size) {
  if (m_loanCount == kMaxLoans) return false;
  m_loans[m_loanCount++] = Loan{offset, static_cast<const uint8_t*>(data), size};
  return true;
}

BlobPieces OutgoingBlob::pieces() {
  const uint8_t* bytes = m_storage.data();
  size_t count = 0;
  size_t at = 0;
  // Loans are made in the order the writer goes, so their offsets rise.
  for (size_t i = 0; i < m_loanCount; ++i) {
    const Loan& loan = m_loans[i];
    // No piece is made for an empty gap. A 65536-byte loan at offset 100 in a 65640-byte blob
    // gives storage bytes 0 to 99, the loan, then the last 4 storage bytes.
    if (loan.offset > at) m_pieces[count++] = BlobPiece{bytes + at, loan.offset - at};
    m_pieces[count++] = BlobPiece{loan.data, loan.size};
    at = size_t{loan.offset} + loan.size;
  }
  if (m_storage.size() > at) m_pieces[count++] = BlobPiece{bytes + at, m_storage.size() - at};
  return BlobPieces{m_pieces, count, m_storage.size()};
}

std::string_view OutgoingBlob::settleFrom(size_t first) {
  for (size_t i = first; i < m_loanCount; ++i) {
    std::memcpy(m_storage.data() + m_loans[i].offset, m_loans[i].data, m_loans[i].size);
  }
  // Loans before `first` remain loans, so their room in the returned view is still unwritten.
  if (first < m_loanCount) m_loanCount = first;
  return m_storage.view();
}

void OutgoingBlob::hold(const ZOATypeCode_20_0* type, void* block, void (*freeBlock)(void*)) {
  if (m_heldCount == kMaxLoans) {
    // Cannot happen while every held value has lent a block; destroyed at once then.
    ZOA_DestroyBinary(type, block);
    if (freeBlock != nullptr) freeBlock(block);
    return;
  }
  m_held[m_heldCount++] = Held{type, block, freeBlock};
}

void OutgoingBlob::clear() {
  m_loanCount = 0;
  for (size_t i = 0; i < m_heldCount; ++i) {
    ZOA_DestroyBinary(m_held[i].type, m_held[i].block);
    if (m_held[i].freeBlock != nullptr) m_held[i].freeBlock(m_held[i].block);
    m_held[i] = Held();
  }
  m_heldCount = 0;
  m_storage.clear();
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
