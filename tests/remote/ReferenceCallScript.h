#pragma once
// One script of reference calls that two raw peers send about one exported object, each
// with the usual attributes of the object's POR alone or with caller entries of its own
// (Frame/PeerIdentity.h), and what every call was answered. A server without
// TbReclaimDeadPeers, and one with it for peers that say nothing, answers as it always
// did; one with it refuses the second peer's release beyond what it holds.
#include <string>
#include <vector>

#include "BridgeServer.h"
#include "Frame/PeerIdentity.h"
#include "remote/RawPeer.h"

namespace zoatest {

// Two runs the raw peers may claim to be: they hold no object of their own.
inline const thr::PeerIdentity& firstRawRun() {
  static const thr::PeerIdentity run{"127.0.0.1", "0x00000771", "000000000771"};
  return run;
}
inline const thr::PeerIdentity& secondRawRun() {
  static const thr::PeerIdentity run{"127.0.0.1", "0x00000772", "000000000772"};
  return run;
}

enum class ScriptCall { kAdd, kRelease, kCheck };
struct ScriptStep {
  int peer;  // 0 or 1
  ScriptCall call;
};

// The first peer takes a reference, the second takes one and gives back two, then the
// first asks for the object, gives back its own and asks again.
inline const std::vector<ScriptStep>& referenceCallScript() {
  static const std::vector<ScriptStep> steps{{0, ScriptCall::kAdd},     {1, ScriptCall::kAdd},
                                             {1, ScriptCall::kRelease}, {1, ScriptCall::kRelease},
                                             {0, ScriptCall::kCheck},   {0, ScriptCall::kRelease},
                                             {0, ScriptCall::kCheck}};
  return steps;
}

// What a server answers that counts as it always has: the second peer's surplus release
// ends the object.
inline std::vector<std::string> answersAsBefore() {
  return {"ok", "ok", "ok", "ok", "2026002001", "2026002001", "2026002001"};
}
// What a server that reclaims answers peers that say who they are: the surplus release
// is refused and the first peer's reference stands until it gives it back.
inline std::vector<std::string> answersOfAReclaimingServer() {
  return {"ok", "ok", "ok", "2026002005", "1", "ok", "2026002001"};
}

// Runs the script against the object of `por` (whose interface is `interfaceName`); a
// peer with a run sends its caller entries. "ok", the checkTypeCode answer, or the
// ThrException's code, per step.
inline std::vector<std::string> runReferenceCallScript(const thr::ZOA_POR& por, const std::string& interfaceName,
                                                       const thr::PeerIdentity* first,
                                                       const thr::PeerIdentity* second) {
  thr::ZOA_POR sent[2] = {por, por};
  if (first != nullptr) first->addCallerEntries(sent[0].serverInfo.attributes);
  if (second != nullptr) second->addCallerEntries(sent[1].serverInfo.attributes);
  RawPeer firstPeer(por);
  RawPeer secondPeer(por);
  RawPeer* peers[2] = {&firstPeer, &secondPeer};
  std::vector<std::string> answers;
  for (const ScriptStep& step : referenceCallScript()) {
    thr::BridgeServerClient& client = *peers[step.peer]->client;
    const thr::ZOA_POR& named = sent[step.peer];
    try {
      switch (step.call) {
        case ScriptCall::kAdd:
          client.addReference(named);
          answers.push_back("ok");
          break;
        case ScriptCall::kRelease:
          client.releaseReference(named);
          answers.push_back("ok");
          break;
        case ScriptCall::kCheck:
          answers.push_back(std::to_string(client.checkTypeCode(named, interfaceName)));
          break;
      }
    } catch (const thr::ThrException& e) {
      answers.push_back(std::to_string(e.errorCode));
    }
  }
  return answers;
}

}  // namespace zoatest
