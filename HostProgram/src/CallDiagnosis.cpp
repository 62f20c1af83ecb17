/*
 * Turns the bridge's trace lines about a failed call, together with the failure's own text, into
 * one sentence for the user. observe keeps the lines that carry one of four marker texts,
 * startCall drops those of the call before, and explain tests the possible causes against what was
 * kept, in a fixed order where the first match wins. The kept lines are shared under a mutex, so
 * startCall has to come before the call it belongs to. The matching is by text: a marker that no
 * longer equals the bridge's wording makes its cause fall through to a later, vaguer answer.
 */
#include "zoahost/CallDiagnosis.h"

#include <algorithm>
#include <cstdlib>

#include "Frame/Trace.h"
#include "Server/RegistryLookup.h"
#include "zoahost/ListeningSockets.h"
#include "zoahost/PrintableText.h"

namespace zoahost {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

namespace {

// The bridge's lines that tell a failure apart (Client/T_Client, Client/RpcProxyPtr).
constexpr const char* kConnectFailed = "T_Client: init failed, server addr [";
constexpr const char* kBridgeRefusal = "caught thrift bridge exception, errCode=";
constexpr const char* kTransportFailure = "caught thrift transport exception, errCode=";
constexpr const char* kDeadline = "call deadline of ";
// The registry's refusal of a key it does not file.
constexpr const char* kUnknownKey = "2026002001";

// Enough of each call's lines to tell what happened: the first failure of each step.
constexpr size_t kLinesKept = 16;
constexpr size_t kLineBound = 1024;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// "<address>:<port>" of the reference, for the messages.
std::string endpointOf(const thr::ZOA_POR& por) {
  return printable(thr::boundedPeerText(por.serverInfo.ep.addr)) + ":" + std::to_string(por.serverInfo.ep.port);
}

// The text between `open` (after `from`) and the next `close`; empty when there is none.
std::string between(const std::string& text, size_t from, const std::string& open, char close) {
  // With open "err[" and close ']', the text "err[timed out]" gives "timed out". A missing closing
  // character gives an empty result, not the rest of the line.
  const size_t start = text.find(open, from);
  if (start == std::string::npos) return std::string();
  const size_t end = text.find(close, start + open.size());
  return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

// "call deadline of <N> ms passed" as the failure states it, or empty.
std::string deadlineOf(const std::string& text) {
  // The 7 is the length of " passed", which stays in the result: "call deadline of 500 ms passed".
  const size_t at = text.find(kDeadline);
  if (at == std::string::npos) return std::string();
  const size_t end = text.find(" passed", at);
  return end == std::string::npos ? std::string() : text.substr(at, end + 7 - at);
}

// Whether the endpoint is one of this process's own listening sockets.
bool leadsHere(const thr::ZOA_POR& por) {
  const std::string& address = por.serverInfo.ep.addr;
  const bool local = address.rfind("127.", 0) == 0 || address == "localhost" || address == "::1" ||
                     address == thr::hostIpAddress();
  // Another machine may well use a port number that is also open here, so the port is compared
  // only for an address of this host.
  if (!local) return false;
  const std::vector<int> own = listeningTcpPorts();
  return std::find(own.begin(), own.end(), por.serverInfo.ep.port) != own.end();
}

// The connect's failure in the user's words.
std::string connectFailure(const std::string& where, const std::string& reason) {
  // A TCP connect to a free local port can end up joined to its own socket. No server listens
  // there in that case either, so it is reported like a refusal.
  if (contains(reason, "refused") || contains(reason, "connected to itself")) {
    return "cannot connect to " + where + ": connection refused (no server listens there: has the process that "
           "handed the reference out stopped?)";
  }
  if (contains(reason, "unreachable") || contains(reason, "No route to host")) {
    return "cannot connect to " + where + ": the network or the host is unreachable";
  }
  if (contains(reason, "timed out")) return "cannot connect to " + where + ": the connect timed out";
  return "cannot connect to " + where + ": " + printable(reason);
}

}  // namespace

void CallDiagnosis::observe(const std::string& line) {
  // Tested before the lock is taken, so that unrelated trace lines cost no locking.
  if (!contains(line, kConnectFailed) && !contains(line, kBridgeRefusal) && !contains(line, kTransportFailure) &&
      !contains(line, kDeadline)) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  // Once 16 lines are kept, later ones are dropped, so a long run of retries cannot push out the
  // first failure.
  if (m_lines.size() < kLinesKept) m_lines.push_back(line.substr(0, kLineBound));
}

void CallDiagnosis::startCall() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.clear();
}

std::string CallDiagnosis::explain(const thr::ZOA_POR& por, const std::string& failureText) const {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copied so that the lock is not held while leadsHere lists the process's sockets.
    lines = m_lines;
  }
  const std::string where = endpointOf(por);
  std::string deadline = deadlineOf(failureText);
  for (const std::string& line : lines) {
    // The failure text has precedence; a trace line supplies the deadline only when that text
    // names none.
    if (deadline.empty()) deadline = deadlineOf(line);
  }
  if (!deadline.empty()) {
    return "the call's deadline passed (" + printable(deadline) + ") before the server at " + where +
           " answered; the server may still carry the call out";
  }
  // Has to come before the unknown key: this process's own server may refuse the key as well, and
  // the user would then be told of a stale reference instead of the taken port.
  if (leadsHere(por)) {
    return "the reference leads to this process itself: " + where + " is this process's own bridge server, so the "
           "process that handed the reference out has stopped and its port was taken";
  }
  for (const std::string& line : lines) {
    const size_t at = line.find(kBridgeRefusal);
    // Compares the ten characters right behind "errCode=", so the same digits elsewhere in the
    // line do not count. A line that ends earlier simply compares unequal.
    if (at != std::string::npos && line.compare(at + std::string(kBridgeRefusal).size(), 10, kUnknownKey) == 0) {
      return "the server at " + where + " does not know this object: the reference is stale (its process was "
             "restarted, or every reference to the object was released)";
    }
  }
  for (const std::string& line : lines) {
    const size_t at = line.find(kConnectFailed);
    if (at != std::string::npos) return connectFailure(where, between(line, at, "err[", ']'));
  }
  for (const std::string& line : lines) {
    const size_t at = line.find(kTransportFailure);
    if (at != std::string::npos) {
      const size_t text = line.find("errText=", at);
      // The 8 is the length of "errText="; the text runs from there to the end of the kept line.
      return "the connection to the server at " + where + " broke during the call (" +
             printable(text == std::string::npos ? std::string("no text") : line.substr(text + 8)) + ")";
    }
  }
  // Also reached by a bridge refusal with a code other than the unknown key's.
  return "the server at " + where + " answered the call with a failure of its own bridge (the text above)";
}

}  // namespace zoahost
