#pragma once
// Why a remote call failed, in the user's words, for the one line that zoahost call and
// the demo programs write after the bridge's text. The record of a failed remote call says little ("...
// server might have died" for a refused connect, a stale reference and a call that
// reached the caller's own server alike); the bridge's always-written lines of the call
// say more, so the diagnosis reads them as the program's log passes them on (observe),
// and looks at the reference itself:
//   - the call's deadline passed (TbCnxnCallTimeoutMs; zoahost call --timeout sets it);
//   - the reference leads to this process itself: its endpoint is one of this process's
//     own listening sockets (the server that handed it out has stopped, and this
//     process's bridge took its port);
//   - the server does not know the object (ThrException 2026002001: a stale reference);
//   - the connect failed: refused, unreachable or timed out, with the address;
//   - the connection broke during the call;
//   - otherwise the server answered, with a failure of its own bridge.
// Feed it from the program's log (ProgramLog.h's watcher) from before the call's first
// remote step on. Thread-safe: lines arrive on the bridge's threads, under the log's
// mutex, and are kept under a mutex of this object's own.
#include <mutex>
#include <string>
#include <vector>

#include "BridgeServer_types.h"

namespace zoahost {

class CallDiagnosis {
 public:
  // One line of the program's log: the bridge's failure lines are kept, the first few
  // of each call, each cut to a bound (a peer can make them repeat, and long).
  void observe(const std::string& line);

  // Forgets the lines kept so far: what follows belongs to the next call.
  void startCall();

  // The one line about a failed call through `por` (no program name, no line end), from
  // the lines kept since startCall and the failure's own text (the exception record's;
  // empty when the failure left none).
  std::string explain(const ZOA::Framework::Remoting::ThriftRpc::ZOA_POR& por, const std::string& failureText) const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;  // guarded by m_mutex
};

}  // namespace zoahost
