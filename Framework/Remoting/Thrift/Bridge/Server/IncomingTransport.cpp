#include "Server/IncomingTransport.h"

#include <atomic>
#include <utility>

#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::TConfiguration;
using apache::thrift::transport::TSocket;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {
std::atomic<int> g_maxMessageBytesForTesting{0};  // 0: Thrift's default
}  // namespace

IncomingTransport::IncomingTransport(std::shared_ptr<TTransport> transport,
                                     std::shared_ptr<TConfiguration> configuration,
                                     std::shared_ptr<ConnectionDeadlines> deadlines,
                                     std::shared_ptr<const std::atomic<bool>> abandoned)
    : DirectReadTransport(transport, std::move(configuration)),
      m_deadlines(std::move(deadlines)),
      m_abandoned(std::move(abandoned)) {
  if (m_deadlines) {
    // Only a socket can be shut down; other transports (the fuzzer's) keep no deadline.
    const auto socket = std::dynamic_pointer_cast<TSocket>(transport);
    m_fd = socket ? socket->getSocketFD() : -1;
  }
}

IncomingTransport::~IncomingTransport() {
  if (m_deadlines) m_deadlines->leave(m_slot);
}

uint32_t IncomingTransport::readSlow(uint8_t* buf, uint32_t len) {
  if (!m_deadlines || m_fd < 0) return DirectReadTransport::readSlow(buf, len);
  if (!m_inRequest && !m_waiting) {
    m_deadlines->enter(m_slot, m_fd, ConnectionDeadlines::kWaiting);
    m_waiting = true;
  }
  uint32_t got = 0;
  try {
    got = DirectReadTransport::readSlow(buf, len);
  } catch (const TTransportException&) {
    // The TLS socket reports the shut-down socket as a failed read; it is the end that
    // the time-out made, which the connection loop takes without a word.
    if (m_slot.ended.load()) {
      throw TTransportException(TTransportException::END_OF_FILE, "the server's idle time-out ended the connection");
    }
    throw;
  }
  if (got > 0 && m_waiting) {
    m_deadlines->enter(m_slot, m_fd, ConnectionDeadlines::kReading);
    m_waiting = false;
    m_inRequest = true;
  }
  return got;
}

uint32_t IncomingTransport::readEnd() {
  if (m_deadlines) {
    // The request is whole: from now on it is the servant's, which no time-out cuts.
    m_deadlines->leave(m_slot);
    m_inRequest = false;
    m_waiting = false;
  }
  return DirectReadTransport::readEnd();
}

void IncomingTransport::writeSlow(const uint8_t* buf, uint32_t len) {
  if (abandoned()) return;  // the reply of a connection that its server's stop left behind
  DirectReadTransport::writeSlow(buf, len);
}

void IncomingTransport::flush() {
  if (abandoned()) {
    wBase_ = wBuf_.get();  // dropped: its server has stopped without waiting for it
    return;
  }
  DirectReadTransport::flush();
}

void IncomingTransport::close() {
  // Before the socket is closed: its descriptor may be reused once it is.
  if (m_deadlines) m_deadlines->leave(m_slot);
  DirectReadTransport::close();
}

IncomingTransport::Factory::Factory(std::shared_ptr<ConnectionDeadlines> deadlines,
                                    std::shared_ptr<const std::atomic<bool>> abandoned)
    : m_configuration(std::make_shared<TConfiguration>(maxMessageBytes())),
      m_deadlines(std::move(deadlines)),
      m_abandoned(std::move(abandoned)) {}

std::shared_ptr<TTransport> IncomingTransport::Factory::getTransport(std::shared_ptr<TTransport> transport) {
  return std::make_shared<IncomingTransport>(std::move(transport), m_configuration, m_deadlines, m_abandoned);
}

int IncomingTransport::maxMessageBytes() {
  const int lowered = g_maxMessageBytesForTesting.load();
  // Zero and negative overrides both select the default; a positive one is returned as it is, even
  // above the default.
  return lowered > 0 ? lowered : TConfiguration::DEFAULT_MAX_MESSAGE_SIZE;
}

void IncomingTransport::setMaxMessageBytesForTesting(int bytes) {
  g_maxMessageBytesForTesting.store(bytes);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
