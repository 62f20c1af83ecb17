#pragma once
// A server on 127.0.0.1 that answers every request with the bytes the test gave it, then
// ends its side of the connection and waits for the client to close: a peer whose
// replies are whatever a test crafts. It serves one connection at a time, on a thread of
// its own; reads give up after a generous guard time, so that a client that wrongly
// keeps its connection open fails the test instead of hanging it. Its sockets are not
// inherited by the zoahost children.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/LoopbackSocket.h"

namespace zoatest {

class ScriptedServer {
 public:
  ScriptedServer() : m_listener(bindLoopback(4, &m_port)) {
    if (m_listener < 0) return;
    ::fcntl(m_listener, F_SETFD, FD_CLOEXEC);
    m_thread = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    if (m_thread.joinable()) {
      ::shutdown(m_listener, SHUT_RDWR);  // ends the accept the thread waits in
      m_thread.join();
    }
    if (m_listener >= 0) ::close(m_listener);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // 0 when the server could not be set up.
  int32_t port() const { return m_thread.joinable() ? m_port : 0; }
  // The reply to every request from now on.
  void answerWith(std::shared_ptr<const std::string> reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reply = std::move(reply);
  }
  void answerWith(const std::string& reply) { answerWith(std::make_shared<const std::string>(reply)); }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      timeval guard{60, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
      char buffer[4096];
      if (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        std::shared_ptr<const std::string> reply;
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          reply = m_reply;
        }
        // A client that refuses the reply early closes while this is still sending.
        for (size_t done = 0; reply && done < reply->size();) {
          const ssize_t n = ::send(fd, reply->data() + done, reply->size() - done, MSG_NOSIGNAL);
          if (n <= 0) break;
          done += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
      }
      ::close(fd);
    }
  }

  int32_t m_port = 0;
  const int m_listener;
  std::mutex m_mutex;
  std::shared_ptr<const std::string> m_reply;  // guarded by m_mutex
  std::thread m_thread;                        // started last: it reads the members above
};

}  // namespace zoatest
