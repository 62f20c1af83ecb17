#pragma once
// Keeps SIGPIPE from the calling thread for one scope, for the tests' own raw OpenSSL
// peers: OpenSSL's socket BIO writes with plain write(), so a write to a peer that has
// gone raises SIGPIPE, whose default action ends the test program; blocked, the write
// fails with EPIPE instead. A SIGPIPE raised inside the scope is taken off the pending
// set before the old mask returns, so it is never delivered late. Does nothing when
// SIGPIPE is blocked already. (The bridge's own TLS sockets need none of this: they
// send with MSG_NOSIGNAL.)
// Per thread; not copyable.
#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace zoatest {

class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock() {
    const sigset_t set = sigpipeSet();
    if (pthread_sigmask(SIG_BLOCK, &set, &m_oldMask) != 0) return;
    if (sigismember(&m_oldMask, SIGPIPE) == 1) return;  // an outer scope or the thread owns it
    m_active = true;
    sigset_t pending;
    sigemptyset(&pending);
    m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  }
  ~ScopedSigpipeBlock() {
    if (!m_active) return;
    if (!m_wasPending) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const sigset_t set = sigpipeSet();
        const timespec zero = {0, 0};
        sigtimedwait(&set, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
  }
  ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
  ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;

 private:
  static sigset_t sigpipeSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
  }

  sigset_t m_oldMask;
  bool m_active = false;      // this scope blocked the signal
  bool m_wasPending = false;  // a SIGPIPE was pending before the scope began
};

}  // namespace zoatest
