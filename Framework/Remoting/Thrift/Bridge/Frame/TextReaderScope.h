#pragma once
// Which peer run will read the reference texts that this thread writes now: while a
// server thread writes the reply of a peer's call, the caller; while a proxy writes the
// inputs of its call, the object's owner. A stub made for such a text is noted as on its
// way to that run, and a reference held in advance for it (holdReference) names that run,
// so that both go with the run when it is reclaimed (docs/architecture.md, "Reference
// counts across processes"). A scope with no reader stands for a text that anyone may
// read (one that the host hands on): it is never reclaimed.
// Not thread-safe, and needs not be: a scope belongs to the thread that opened it and
// only that thread reads it; scopes nest, the innermost one counts.
#include "Frame/PeerIdentity.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class TextReaderScope {
 public:
  // `reader` (null: nobody in particular) must outlive the scope.
  explicit TextReaderScope(const PeerIdentity* reader);
  ~TextReaderScope();
  TextReaderScope(const TextReaderScope&) = delete;
  TextReaderScope& operator=(const TextReaderScope&) = delete;

  // The reader of the innermost open scope of this thread; null when there is none, or
  // when that scope has none.
  static const PeerIdentity* current();

 private:
  const PeerIdentity* const m_reader;
  const TextReaderScope* const m_previous;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
