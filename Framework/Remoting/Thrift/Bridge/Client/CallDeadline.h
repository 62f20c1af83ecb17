#pragma once
// The opt-in deadline of every call on a pooled connection ("TbCnxnCallTimeoutMs"): from
// the moment the pool lends the connection for a call, whose request is sent at once, to
// the reply's last byte. It stands between the connection's buffered transport and its
// socket. A timer descriptor, armed when the connection is lent, becomes readable when the
// deadline passes, and the socket polls it together with every wait of the call (the plain
// socket's reads and writes, every wait of the TLS socket), so the call ends then however
// the peer spreads its bytes over the wait. That end is reported as TTransportException
// TIMED_OUT "call deadline of <N> ms passed", and the connection is marked expired: its
// reply may still come, so the pool closes it rather than lend it again. The servant on
// the other side is not told; its call runs on.
// Not thread-safe: owned by one connection and used by the thread that borrowed it.
#include <time.h>

#include <cstdint>
#include <memory>
#include <string>

#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class CallDeadline : public apache::thrift::transport::TVirtualTransport<CallDeadline> {
 public:
  // Throws TTransportException NOT_OPEN when no timer descriptor can be had.
  CallDeadline(std::shared_ptr<apache::thrift::transport::TTransport> socket, int32_t timeoutMs);

  // The descriptor the socket polls with its waits once the connection is set up; it is
  // closed when the last holder lets go.
  const std::shared_ptr<int>& timer() const { return m_timer; }
  // A call begins: the deadline is the time-out from now. One system call.
  void arm();
  // Whether a call on this connection ran past its deadline.
  bool expired() const { return m_expired; }
  int32_t timeoutMs() const { return m_timeoutMs; }

  bool isOpen() const override { return m_socket->isOpen(); }
  bool peek() override { return m_socket->peek(); }
  void open() override { m_socket->open(); }
  void close() override { m_socket->close(); }
  uint32_t read(uint8_t* buf, uint32_t len);
  void write(const uint8_t* buf, uint32_t len);
  void flush() override;

  // "call deadline of <N> ms passed", the text of the exception a passed deadline raises.
  static std::string passedText(int32_t timeoutMs);
  // Whether `e` is what a passed deadline raised.
  static bool raisedBy(const apache::thrift::transport::TTransportException& e);
  // The always-written line of a call past its deadline, naming the deadline (the text of
  // `e`), the peer and the service call; the first whole, then at most one a second with
  // the count of those left out, since a peer that never answers makes it repeat.
  static void report(const apache::thrift::transport::TTransportException& e, const char* operation,
                     const std::string& peer);
  // Test seam: the next line of report is written whole, whatever came within the second.
  static void resetReportForTesting();

 private:
  // Throws the deadline's exception for an interrupted wait once the deadline is armed
  // (the setup's own timer interrupts waits before that); returns for anything else.
  void expireOn(const apache::thrift::transport::TTransportException& e);

  const std::shared_ptr<apache::thrift::transport::TTransport> m_socket;
  const int32_t m_timeoutMs;
  std::shared_ptr<int> m_timer;
  bool m_armed = false;
  bool m_expired = false;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
