#pragma once
// Several threads that each make one call of an Int32 method through the same echo
// proxy at once (thread i passes first + i), counted as they finish, so that a test can
// tell calls that block from calls that are done and collect what every caller saw.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ZOA/Component/ObjectRef.h"
#include "remote/EchoInterface.h"
#include "remote/RaisedException.h"

namespace zoatest {

struct CallOutcome {
  int32_t back = 0;
  RaisedException raised;
};

class CallingThreads {
 public:
  CallingThreads(const ZOA::Component::ObjectRef& echo, int32_t method, int32_t count, int32_t first)
      : m_outcomes(static_cast<size_t>(count)) {
    for (int32_t i = 0; i < count; ++i) {
      m_threads.emplace_back([this, &echo, method, i, first] {
        CallOutcome& outcome = m_outcomes[static_cast<size_t>(i)];
        outcome.back = echoCall(echo, method, first + i, &outcome.raised);
        m_finished.fetch_add(1);
      });
    }
  }
  // A thread that never came back is a stuck caller: the process ends with the finding,
  // since nothing that thread uses may go away under it.
  ~CallingThreads() { join(); }
  CallingThreads(const CallingThreads&) = delete;
  CallingThreads& operator=(const CallingThreads&) = delete;

  int32_t finished() const { return m_finished.load(); }

  // Waits until every call has come back (the limit guards against a stuck caller, it is
  // no timing assertion) and returns what each caller saw, in thread order.
  const std::vector<CallOutcome>& join() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_finished.load() < static_cast<int32_t>(m_threads.size())) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "CallingThreads: %d of %zu callers are stuck\n",
                     static_cast<int>(m_threads.size()) - m_finished.load(), m_threads.size());
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (std::thread& t : m_threads) {
      if (t.joinable()) t.join();
    }
    return m_outcomes;
  }

 private:
  std::vector<CallOutcome> m_outcomes;  // slot i written by thread i alone, read after join
  std::atomic<int32_t> m_finished{0};
  std::vector<std::thread> m_threads;
};

}  // namespace zoatest
