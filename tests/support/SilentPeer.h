#pragma once
// A peer that accepts connections on 127.0.0.1 and reads whatever arrives, but never
// answers: a server that is up and hung. The test sees what reached it (connections,
// bytes) and ends the calls that wait on it by hanging up. One thread polls all
// sockets; the destructor stops it and closes every socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/LoopbackSocket.h"

namespace zoatest {

class SilentPeer {
 public:
  SilentPeer() {
    m_listener = bindLoopback(16, &m_port);
    if (m_listener >= 0) ::fcntl(m_listener, F_SETFD, FD_CLOEXEC);  // not for the zoahost children
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_listener >= 0 && m_wake >= 0) m_thread = std::thread([this] { run(); });
  }
  ~SilentPeer() {
    if (m_thread.joinable()) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
      }
      wake();
      m_thread.join();
    }
    for (int fd : m_connections) ::close(fd);
    if (m_listener >= 0) ::close(m_listener);
    if (m_wake >= 0) ::close(m_wake);
  }
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  // 0 when the peer could not be set up.
  int32_t port() const { return m_thread.joinable() ? m_port : 0; }

  // Waits until `count` connections have been accepted, each of which has sent at least
  // one byte (the limit guards against a call that never comes, it is no timing
  // assertion).
  bool waitForRequests(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_requests >= count; });
  }
  size_t requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  size_t bytesReceived() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
  }

  // Closes every connection accepted so far; returns when they are closed.
  void hangUp() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const size_t target = ++m_hangUps;
    lock.unlock();
    wake();
    lock.lock();
    m_changed.wait(lock, [&] { return m_hungUp >= target; });
  }

 private:
  void wake() {
    const uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
  }

  void run() {
    std::vector<bool> spoke;  // per connection: has it sent a byte yet
    for (;;) {
      std::vector<pollfd> fds{{m_wake, POLLIN, 0}, {m_listener, POLLIN, 0}};
      for (int fd : m_connections) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) {
        uint64_t count = 0;
        (void)!::read(m_wake, &count, sizeof count);
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        if (m_hungUp < m_hangUps) {
          for (int fd : m_connections) ::close(fd);
          m_connections.clear();
          spoke.clear();
          m_hungUp = m_hangUps;
          lock.unlock();
          m_changed.notify_all();
          continue;
        }
      }
      size_t newRequests = 0;
      size_t newBytes = 0;
      std::vector<int> kept;
      std::vector<bool> keptSpoke;
      for (size_t i = 0; i + 2 < fds.size(); ++i) {
        bool open = true;
        bool hasSpoken = spoke[i];
        if (fds[i + 2].revents != 0) {
          char buffer[4096];
          const ssize_t n = ::recv(m_connections[i], buffer, sizeof buffer, 0);
          if (n <= 0) {
            open = false;
          } else {
            newBytes += static_cast<size_t>(n);
            if (!hasSpoken) ++newRequests;
            hasSpoken = true;
          }
        }
        if (open) {
          kept.push_back(m_connections[i]);
          keptSpoke.push_back(hasSpoken);
        } else {
          ::close(m_connections[i]);
        }
      }
      m_connections.swap(kept);
      spoke.swap(keptSpoke);
      if (fds[1].revents != 0) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          m_connections.push_back(fd);
          spoke.push_back(false);
        }
      }
      if (newRequests > 0 || newBytes > 0) {
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_requests += newRequests;
          m_bytes += newBytes;
        }
        m_changed.notify_all();
      }
    }
  }

  int32_t m_port = 0;
  int m_listener = -1;
  int m_wake = -1;
  std::vector<int> m_connections;  // the peer thread's own, until it has been joined
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;  // signalled when requests arrive or a hang-up is done
  size_t m_requests = 0;              // guarded by m_mutex
  size_t m_bytes = 0;                 // guarded by m_mutex
  size_t m_hangUps = 0;               // guarded by m_mutex: hang-ups asked for
  size_t m_hungUp = 0;                // guarded by m_mutex: hang-ups done
  bool m_stopping = false;            // guarded by m_mutex
  std::thread m_thread;               // started last: it reads the members above
};

}  // namespace zoatest
