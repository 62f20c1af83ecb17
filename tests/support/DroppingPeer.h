#pragma once
// A peer that drops connection attempts, as an unreachable host behind a filtering
// firewall does: a listener on 127.0.0.1 with an accept queue of length 0 that is kept
// full by connections it never accepts, so that the kernel drops every further SYN
// and a connect to it waits for the kernel's whole SYN retry time. One such attempt,
// the witness, is made at construction and left pending: a raw connect without a
// time-out, against which a test can see that something else did not wait as long.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/LoopbackSocket.h"

namespace zoatest {

class DroppingPeer {
 public:
  DroppingPeer() {
    m_listener = bindLoopback(0, &m_port);
    if (m_listener < 0 || ::listen(m_listener, 0) != 0) return;
    // The queue holds one more connection than its length; a few spare tries in case
    // the kernel counts otherwise.
    for (int i = 0; i < 4 && m_witness < 0; ++i) {
      const int fd = connectNonBlocking();
      if (fd < 0) return;
      if (settles(fd)) {
        m_fillers.push_back(fd);
      } else {
        m_witness = fd;
      }
    }
  }
  ~DroppingPeer() {
    if (m_witness >= 0) ::close(m_witness);
    for (int fd : m_fillers) ::close(fd);
    if (m_listener >= 0) ::close(m_listener);
  }
  DroppingPeer(const DroppingPeer&) = delete;
  DroppingPeer& operator=(const DroppingPeer&) = delete;

  // Whether the queue is full and the witness's SYN went unanswered.
  bool ok() const { return m_witness >= 0 && witnessPending(); }
  int32_t port() const { return m_port; }

  // Whether the witness connect is still waiting for an answer to its SYN.
  bool witnessPending() const { return stateOf(m_witness) == TCP_SYN_SENT; }

  // The sockets of this network namespace that are waiting for this peer to answer
  // their SYN (the witness among them), from /proc/net/tcp.
  int pendingConnects() const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", static_cast<unsigned>(m_port));
    int pending = 0;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, state;
      fields >> slot >> local >> peer >> state;
      const bool toThisPeer = peer.size() > 5 && peer.compare(peer.size() - 5, 5, remote) == 0;
      pending += toThisPeer && state == "02" ? 1 : 0;  // 02: SYN_SENT
    }
    return pending;
  }

 private:
  int connectNonBlocking() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Whether the connect completes: on loopback the handshake is answered at once, or
  // its SYN was dropped and the first retry is a second away.
  static bool settles(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, 200) == 1 && stateOf(fd) == TCP_ESTABLISHED;
  }

  static int stateOf(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    return info.tcpi_state;
  }

  int m_listener = -1;
  int32_t m_port = 0;
  std::vector<int> m_fillers;  // connected, never accepted
  int m_witness = -1;
};

}  // namespace zoatest
