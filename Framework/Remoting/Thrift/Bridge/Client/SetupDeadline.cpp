/*
 * Holds one absolute point on the monotonic clock and measures against it. Start fixes the point;
 * remainingMs, passed and timer then all refer to it, so time spent in one setup step is missing
 * from the next. Timer arms its descriptor from the stored point and therefore needs start first.
 */
#include "Client/SetupDeadline.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <thrift/transport/TTransportException.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::transport::TTransportException;

namespace {

constexpr int64_t kNanosPerMs = 1000000;
constexpr int64_t kNanosPerSecond = 1000000000;

int64_t nanos(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

int64_t nowNanos() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return nanos(now);
}

}  // namespace

void SetupDeadline::start(int32_t timeoutMs) {
  // Drops an earlier timer, which timer() would otherwise hand out again with the old deadline.
  stop();
  m_timeoutMs = timeoutMs;
  // Widened before multiplying: 5000 ms is 5000000000 ns, too much for 32 bits.
  const int64_t deadline = nowNanos() + static_cast<int64_t>(timeoutMs) * kNanosPerMs;
  m_deadline.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
  m_deadline.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
}

void SetupDeadline::stop() {
  m_timer.reset();
  m_timeoutMs = 0;
}

int32_t SetupDeadline::remainingMs() const {
  const int64_t left = nanos(m_deadline) - nowNanos();
  if (left <= 0) return 1;
  // Rounds up: 1500001 ns left gives 2 ms.
  const int64_t ms = (left + kNanosPerMs - 1) / kNanosPerMs;
  return ms > m_timeoutMs ? m_timeoutMs : static_cast<int32_t>(ms);
}

bool SetupDeadline::passed() const { return set() && nowNanos() >= nanos(m_deadline); }

std::shared_ptr<int> SetupDeadline::timer() {
  if (m_timer) return m_timer;
  // Close-on-exec: the host may start programs while a setup is under way.
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) {
    throw TTransportException(TTransportException::NOT_OPEN,
                              std::string("timerfd_create: ") + std::strerror(errno));
  }
  itimerspec when{};
  // The interval stays zero, so the timer fires once; being absolute, a deadline already past
  // fires at once.
  when.it_value = m_deadline;
  if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0) {
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw TTransportException(TTransportException::NOT_OPEN,
                              std::string("timerfd_settime: ") + std::strerror(error));
  }
  m_timer = std::shared_ptr<int>(new int(fd), [](int* held) {
    ::close(*held);
    delete held;
  });
  return m_timer;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
