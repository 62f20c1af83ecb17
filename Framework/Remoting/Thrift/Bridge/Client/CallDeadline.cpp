/*
 * Puts a one-shot monotonic timer around a socket transport. arm() starts the timer, read, write
 * and flush forward to the socket, and an INTERRUPTED exception from the socket is turned into
 * TIMED_OUT with a fixed text. raisedBy later recognises that text, and report writes it to one
 * throttled line. Nothing here waits on the descriptor: the socket has to poll what timer()
 * returns.
 */
#include "Client/CallDeadline.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "Frame/ThrottledLine.h"
#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {
constexpr const char* kPassedHead = "call deadline of ";
constexpr const char* kPassedTail = " ms passed";
}  // namespace

CallDeadline::CallDeadline(std::shared_ptr<TTransport> socket, int32_t timeoutMs)
    : m_socket(std::move(socket)), m_timeoutMs(timeoutMs) {
  // Close-on-exec: the host may start programs while connections are open.
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) {
    throw TTransportException(TTransportException::NOT_OPEN, std::string("timerfd_create: ") + std::strerror(errno));
  }
  // The descriptor sits in a heap int so that the shared count, not this object's life, decides
  // when it is closed; a socket that still polls it keeps it open.
  m_timer = std::shared_ptr<int>(new int(fd), [](int* held) {
    ::close(*held);
    delete held;
  });
}

void CallDeadline::arm() {
  // The zeroed it_interval makes the timer fire once. 2500 ms becomes 2 s and 500 * 1000000 =
  // 500000000 ns, within the limit of one second for tv_nsec.
  itimerspec when{};
  when.it_value.tv_sec = m_timeoutMs / 1000;
  when.it_value.tv_nsec = static_cast<long>(m_timeoutMs % 1000) * 1000000L;
  // A relative setting also clears an expiry of the call before, which nobody read.
  if (::timerfd_settime(*m_timer, 0, &when, nullptr) != 0) {
    throw TTransportException(TTransportException::NOT_OPEN,
                              std::string("timerfd_settime: ") + std::strerror(errno));
  }
  m_armed = true;
}

void CallDeadline::expireOn(const TTransportException& e) {
  if (m_armed && e.getType() == TTransportException::INTERRUPTED) {
    // Nothing sets this back, arm() included: one passed deadline marks the connection for good.
    m_expired = true;
    throw TTransportException(TTransportException::TIMED_OUT, passedText(m_timeoutMs));
  }
}

uint32_t CallDeadline::read(uint8_t* buf, uint32_t len) {
  try {
    return m_socket->read(buf, len);
  } catch (const TTransportException& e) {
    expireOn(e);
    throw;
  }
}

void CallDeadline::write(const uint8_t* buf, uint32_t len) {
  try {
    m_socket->write(buf, len);
  } catch (const TTransportException& e) {
    expireOn(e);
    throw;
  }
}

void CallDeadline::flush() {
  try {
    m_socket->flush();
  } catch (const TTransportException& e) {
    expireOn(e);
    throw;
  }
}

std::string CallDeadline::passedText(int32_t timeoutMs) {
  return kPassedHead + std::to_string(timeoutMs) + kPassedTail;
}

bool CallDeadline::raisedBy(const TTransportException& e) {
  // The type alone does not decide, since a Thrift socket raises TIMED_OUT for its own time-outs
  // too. Only the head is compared, so the number of milliseconds does not matter.
  return e.getType() == TTransportException::TIMED_OUT && std::strncmp(e.what(), kPassedHead, std::strlen(kPassedHead)) == 0;
}

namespace {

// The line of calls past their deadline, for every call of the process. Never destroyed: a
// call may end on a host thread while the process exits.
ThrottledLine& reportLine() {
  alignas(ThrottledLine) static unsigned char storage[sizeof(ThrottledLine)];
  // The static pointer is initialised once even when threads race, and placement new registers no
  // destructor for exit.
  static ThrottledLine* const line = ::new (storage) ThrottledLine();
  return *line;
}

}  // namespace

void CallDeadline::resetReportForTesting() { reportLine().resetForTesting(); }

void CallDeadline::report(const TTransportException& e, const char* operation, const std::string& peer) {
  reportLine().write(std::string("*** RpcProxyPtr::") + operation + ": " + e.what() + ", peer [" + boundedPeerText(peer) +
             "]; the connection is closed, the peer's servant is not told");
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
