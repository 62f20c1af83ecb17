#pragma once
// A TCP relay on 127.0.0.1 between a client and one server: every connection accepted
// is forwarded to the server both ways, until the test arms a cut. An armed relay lets
// the given number of the server's next bytes through to the client and then ends that
// client's connection, with a FIN (the reply stops short) or an RST (the reply is torn
// off), and closes its side to the server: a connection lost in the middle of a reply.
// One thread polls all sockets; the destructor stops it and closes every socket.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackSocket.h"

namespace zoatest {

class TcpRelay {
 public:
  enum class Cut { kClose, kReset };

  TcpRelay(const std::string& serverAddress, int32_t serverPort)
      : m_serverAddress(serverAddress), m_serverPort(serverPort) {
    m_listener = bindLoopback(16, &m_port);
    if (m_listener >= 0) ::fcntl(m_listener, F_SETFD, FD_CLOEXEC);  // not for the zoahost children
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_listener >= 0 && m_wake >= 0) m_thread = std::thread([this] { run(); });
  }
  ~TcpRelay() {
    const uint64_t one = 1;
    if (m_thread.joinable()) {
      (void)!::write(m_wake, &one, sizeof one);
      m_thread.join();
    }
    for (const Pair& p : m_pairs) closePair(p);
    if (m_listener >= 0) ::close(m_listener);
    if (m_wake >= 0) ::close(m_wake);
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  // 0 when the relay could not be set up.
  int32_t port() const { return m_thread.joinable() ? m_port : 0; }

  // The server's next `bytes` bytes (on whichever connection they come) reach the
  // client, then that connection is cut; once.
  void cutReplyAfter(size_t bytes, Cut how) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_armed = true;
    m_remaining = bytes;
    m_how = how;
  }
  // Waits until the armed cut has been made (the limit guards against a cut that never
  // comes, it is no timing assertion).
  bool waitForCut() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_cuts > 0; });
  }
  // Bytes of the server's replies withheld by cuts so far (read from the server but not
  // passed on).
  size_t withheldBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_withheld;
  }
  size_t acceptedConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_accepted;
  }

 private:
  struct Pair {
    int client;
    int server;
  };

  static bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  static void closePair(const Pair& p) {
    ::close(p.client);
    ::close(p.server);
  }
  int connectToServer() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_serverPort));
    if (::inet_pton(AF_INET, m_serverAddress.c_str(), &addr.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Forwards what `from` has to `to`; false when the pair is done with. Bytes from the
  // server pay off an armed cut first.
  bool forward(const Pair& p, bool fromServer) {
    char buffer[4096];
    const ssize_t n = ::recv(fromServer ? p.server : p.client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    size_t pass = static_cast<size_t>(n);
    bool cut = false;
    Cut how = Cut::kClose;
    if (fromServer) {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_armed && pass >= m_remaining) {
        m_withheld += pass - m_remaining;
        pass = m_remaining;
        cut = true;
        how = m_how;
        m_armed = false;
      } else if (m_armed) {
        m_remaining -= pass;
      }
    }
    const bool written = writeAll(fromServer ? p.client : p.server, buffer, pass);
    if (!cut) return written;
    if (how == Cut::kReset) {
      const linger abort{1, 0};
      ::setsockopt(p.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_cuts;
    }
    m_changed.notify_all();
    return false;
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{m_wake, POLLIN, 0}, {m_listener, POLLIN, 0}};
      for (const Pair& p : m_pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          const int server = connectToServer();
          if (server < 0) {
            ::close(client);
          } else {
            m_pairs.push_back({client, server});
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_accepted;
          }
        }
      }
      std::vector<Pair> kept;
      for (size_t i = 0; i < fds.size() / 2 - 1; ++i) {
        const Pair& p = m_pairs[i];
        const bool fromClient = fds[2 + 2 * i].revents != 0;
        const bool fromServer = fds[3 + 2 * i].revents != 0;
        if ((fromClient && !forward(p, false)) || (fromServer && !forward(p, true))) {
          closePair(p);
        } else {
          kept.push_back(p);
        }
      }
      for (size_t i = fds.size() / 2 - 1; i < m_pairs.size(); ++i) kept.push_back(m_pairs[i]);
      m_pairs.swap(kept);
    }
  }

  const std::string m_serverAddress;
  const int32_t m_serverPort;
  int32_t m_port = 0;
  int m_listener = -1;
  int m_wake = -1;
  std::vector<Pair> m_pairs;  // the relay thread's own, until it has been joined
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;  // signalled under no lock after a cut
  bool m_armed = false;               // guarded by m_mutex
  size_t m_remaining = 0;             // guarded by m_mutex
  Cut m_how = Cut::kClose;            // guarded by m_mutex
  size_t m_cuts = 0;                  // guarded by m_mutex
  size_t m_withheld = 0;              // guarded by m_mutex
  size_t m_accepted = 0;              // guarded by m_mutex
  std::thread m_thread;               // started last: it reads the members above
};

}  // namespace zoatest
