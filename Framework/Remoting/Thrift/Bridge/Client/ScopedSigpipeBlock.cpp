/*
 * Blocks SIGPIPE for the calling thread on construction; the destructor removes a signal raised
 * meanwhile and then restores the saved mask.
 */
#include "Client/ScopedSigpipeBlock.h"

#include <pthread.h>
#include <time.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {
sigset_t sigpipeSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}
}  // namespace

ScopedSigpipeBlock::ScopedSigpipeBlock() {
  const sigset_t set = sigpipeSet();
  if (pthread_sigmask(SIG_BLOCK, &set, &m_oldMask) != 0) return;
  // Leaving m_active false makes the destructor do nothing, so in nested scopes only the outermost
  // one cleans up.
  if (sigismember(&m_oldMask, SIGPIPE) == 1) return;  // an outer scope or the thread owns it
  m_active = true;
  sigset_t pending;
  sigemptyset(&pending);
  // A signal pending from earlier is not this scope's to discard.
  m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

ScopedSigpipeBlock::~ScopedSigpipeBlock() {
  if (!m_active) return;
  if (!m_wasPending) {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const sigset_t set = sigpipeSet();
      const timespec zero = {0, 0};
      // The zero time-out makes this a poll that cannot block.
      sigtimedwait(&set, nullptr, &zero);
    }
  }
  pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
