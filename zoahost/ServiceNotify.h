#pragma once
// Readiness and stopping told to a service manager, when one asks for it: with
// NOTIFY_SOCKET set (as a unit of Type=notify gets it), each state is one datagram to
// that AF_UNIX socket, a path or, when the name begins with '@', an abstract name. Without
// NOTIFY_SOCKET nothing is sent. The plain socket protocol, so that the tool needs no
// library of the service manager's.
// Thread-safe: each call opens, sends on and closes a socket of its own.
#include <string>

namespace zoahost {

class ServiceNotify {
 public:
  // Sends `state` ("READY=1", "STOPPING=1", lines of NAME=value) to $NOTIFY_SOCKET.
  // True when it was sent or there is no socket to send to; false with the reason in
  // *error.
  static bool send(const std::string& state, std::string* error);
};

}  // namespace zoahost
