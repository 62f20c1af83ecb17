#pragma once
// A stock Thrift TThreadedServer (TBufferedTransport, TBinaryProtocol, the library's
// default buffers) for the benchmarks' raw references: the processor and the listening
// socket (plain or TLS) are the caller's. start() returns once it listens or failed; the
// destructor stops it and joins its thread. Header-only; one owner thread.
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <thrift/TProcessor.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/server/TThreadedServer.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>

namespace zoabench {

class RawServer : public apache::thrift::server::TServerEventHandler {
 public:
  RawServer(std::shared_ptr<apache::thrift::TProcessor> processor,
            std::shared_ptr<apache::thrift::transport::TServerSocket> socket)
      : m_socket(std::move(socket)),
        m_server(std::make_shared<apache::thrift::server::TThreadedServer>(
            std::move(processor), m_socket, std::make_shared<apache::thrift::transport::TBufferedTransportFactory>(),
            std::make_shared<apache::thrift::protocol::TBinaryProtocolFactory>())) {}
  ~RawServer() override {
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  bool start() {
    // Not owned: the server goes before this object does.
    m_server->setServerEventHandler(std::shared_ptr<TServerEventHandler>(this, [](TServerEventHandler*) {}));
    m_thread = std::thread([this] {
      try {
        m_server->serve();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "raw server: %s\n", e.what());
      }
      decide(false);  // serve returned: a failed listen, or the stop
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_decided; });
    return m_listening;
  }
  void preServe() override { decide(true); }
  // The port it listens on (a free one when it was asked for port 0).
  int port() const { return m_socket->getPort(); }

 private:
  void decide(bool listening) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_decided) return;
    m_decided = true;
    m_listening = listening;
    m_changed.notify_all();
  }

  std::shared_ptr<apache::thrift::transport::TServerSocket> m_socket;
  std::shared_ptr<apache::thrift::server::TThreadedServer> m_server;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_decided = false;    // guarded by m_mutex
  bool m_listening = false;  // guarded by m_mutex
};

}  // namespace zoabench
