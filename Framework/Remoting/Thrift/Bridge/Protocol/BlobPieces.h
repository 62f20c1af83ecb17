#pragma once
// An outgoing value blob as the pieces of memory it lies in, in order: the bytes a
// writer wrote and, between them, blocks of the values' own memory that it lent rather
// than copied. The blob's bytes are the pieces' bytes one after the other; the protocol
// writes them as one binary field.
// Borrowed: the pieces must stay as they are until the blob is written.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct BlobPiece {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

struct BlobPieces {
  const BlobPiece* pieces = nullptr;
  size_t count = 0;
  size_t size = 0;  // the bytes of all pieces

  // The blob of one piece.
  static BlobPieces of(const BlobPiece& one) { return BlobPieces{&one, one.data != nullptr && one.size > 0 ? 1u : 0u, one.size}; }
  static BlobPiece piece(std::string_view bytes) {
    return BlobPiece{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  }
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
