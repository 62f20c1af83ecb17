#pragma once
// The figures line: what the bridge writes, as one line through its trace sink (the
// host's logger), when the host sends the kernel event kFiguresEvent. The line is
// kFiguresLineHead followed by one JSON object with every figure of the bridge at that
// moment: the exported stubs by interface with the peers' references on them, the
// remote object proxies, the pooled connections per peer, each server's connections,
// the calls in and out, their failures by kind, and the host's statistics and live
// blocks. The README's "Operating it" names each member.
// Thread-safe: plain functions of their arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "Frame/BridgeFigures.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace FiguresLine {

// The BridgeEvent code on which kernelEvent writes the figures line. The host's codes
// 0 to 3 have their own meaning, and 4 is left doing nothing.
constexpr int32_t kFiguresEvent = 5;
// What the line begins with, after the trace sink's "pid[<pid>] ".
constexpr const char* kFiguresLineHead = "ThriftRpcBridge: figures ";

// The exported stubs of one interface, read under the stub table's lock.
struct StubGroup {
  std::string interfaceName;
  int64_t stubs = 0;
  int64_t references = 0;  // the peers' reference counts on them, added up
};

// The pooled connections to one peer server (one pool key), read under the pool's lock.
struct PeerConnections {
  std::string peer;  // the pool key: address ":" port, the security letter, kid, sst
  int64_t open = 0;  // idle and busy
  int64_t idle = 0;
};

// One bridge server of this process.
struct ServerConnections {
  std::string name;  // "tbs_u", "tbs_w", "tbs_s"
  int32_t port = 0;
  std::string state;         // T_Server's state name
  int64_t connections = 0;   // being served now
  int64_t peak = 0;          // the most at once since the server started
};

struct Figures {
  int64_t pid = 0;
  std::string kid;  // "0x%08x", as references carry it
  std::vector<StubGroup> stubs;
  std::vector<PeerConnections> pool;
  std::vector<ServerConnections> servers;
  BridgeFigures::Counts counts;
  // The host's statistics of this bridge: invocations through its proxies and stubs, and
  // the proxies and stubs it created.
  int64_t hostCalls = 0;
  int64_t hostProxiesCreated = 0;
  int64_t liveBlocks = 0;  // the host allocator's blocks not yet freed, process-wide
};

// kFiguresLineHead and the JSON object, without a line end. Texts that peers sent (the
// pool keys) are quoted only up to the trace's bound, bytes that are not UTF-8 are
// replaced, and control characters are escaped, so the line stays one line of JSON.
std::string text(const Figures& figures);

}  // namespace FiguresLine
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
