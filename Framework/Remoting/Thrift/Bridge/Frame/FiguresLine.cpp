/*
 * Turns one Figures snapshot into the single trace line that the kernel event writes. text() is
 * the entry: helpers turn the stub, pool and server lists into JSON, the failure counters become
 * objects keyed by kind name, and all are placed in one object behind the line head. Nothing is
 * read from the bridge here, so the line is as consistent as the snapshot passed in.
 */
#include "Frame/FiguresLine.h"

#include <nlohmann/json.hpp>

#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace FiguresLine {

namespace {

using Json = nlohmann::ordered_json;

// The totals are added up in the same pass that lists the groups, so they match the list: groups
// with 2 and 3 stubs give a count of 5. No groups give zeros and an empty array, not null.
Json stubsJson(const std::vector<StubGroup>& groups) {
  int64_t stubs = 0;
  int64_t references = 0;
  Json byInterface = Json::array();
  for (const StubGroup& group : groups) {
    stubs += group.stubs;
    references += group.references;
    byInterface.push_back(
        {{"interface", group.interfaceName}, {"stubs", group.stubs}, {"references", group.references}});
  }
  return {{"count", stubs}, {"references", references}, {"byInterface", std::move(byInterface)}};
}

Json poolJson(const std::vector<PeerConnections>& peers) {
  int64_t open = 0;
  int64_t idle = 0;
  Json byPeer = Json::array();
  for (const PeerConnections& peer : peers) {
    // open already includes the idle connections, so the busy ones are open minus idle; adding the
    // two would count idle ones twice.
    open += peer.open;
    idle += peer.idle;
    byPeer.push_back({{"peer", boundedPeerText(peer.peer)}, {"open", peer.open}, {"idle", peer.idle}});
  }
  return {{"open", open}, {"idle", idle}, {"byPeer", std::move(byPeer)}};
}

Json serversJson(const std::vector<ServerConnections>& servers) {
  Json list = Json::array();
  for (const ServerConnections& server : servers) {
    list.push_back({{"name", server.name},
                    {"port", server.port},
                    {"state", server.state},
                    {"connections", server.connections},
                    {"peak", server.peak}});
  }
  return list;
}

}  // namespace

std::string text(const Figures& figures) {
  const BridgeFigures::Counts& counts = figures.counts;
  Json failuresIn = Json::object();
  // The index doubles as the enum value and the counter's position, so the enumerators must run
  // from 0 without gaps. Kinds with a zero count are written too.
  for (size_t i = 0; i < BridgeFigures::kIncomingFailureKinds; ++i) {
    failuresIn[BridgeFigures::nameOf(static_cast<BridgeFigures::IncomingFailure>(i))] = counts.failedIn[i];
  }
  Json failuresOut = Json::object();
  for (size_t i = 0; i < BridgeFigures::kOutgoingFailureKinds; ++i) {
    failuresOut[BridgeFigures::nameOf(static_cast<BridgeFigures::OutgoingFailure>(i))] = counts.failedOut[i];
  }
  const Json line = {
      {"pid", figures.pid},
      {"kid", figures.kid},
      {"stubs", stubsJson(figures.stubs)},
      {"proxies", counts.proxies},
      {"pool", poolJson(figures.pool)},
      {"servers", serversJson(figures.servers)},
      {"calls", {{"in", counts.callsIn}, {"out", counts.callsOut}, {"raisedIn", counts.raisedIn}, {"raisedOut", counts.raisedOut}}},
      {"failuresIn", std::move(failuresIn)},
      {"failuresOut", std::move(failuresOut)},
      {"host", {{"calls", figures.hostCalls}, {"proxiesCreated", figures.hostProxiesCreated}, {"liveBlocks", figures.liveBlocks}}},
  };
  // An indent of -1 keeps the object on one line. The replace handler matters because dump's
  // default throws on invalid UTF-8, which would lose the whole line.
  return std::string(kFiguresLineHead) + line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace FiguresLine
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
