#pragma once
// Keeps SIGPIPE from the calling thread for one scope. OpenSSL writes to its socket
// with plain write(), so a TLS peer that has gone away raises SIGPIPE, whose default
// action ends the process; blocked, the write fails with EPIPE instead. A SIGPIPE
// raised inside the scope is taken off the pending set before the old mask returns,
// so it is never delivered late. Does nothing when SIGPIPE is blocked already.
// Per thread; not copyable.
#include <signal.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock();
  ~ScopedSigpipeBlock();
  ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
  ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;

 private:
  sigset_t m_oldMask;
  bool m_active = false;       // this scope blocked the signal
  bool m_wasPending = false;   // a SIGPIPE was pending before the scope began
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
