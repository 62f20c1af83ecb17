/*
 * Takes references on objects and gives them back, each by one call to the server that the
 * reference itself names. hold parses a text, sends addReference and records the reference;
 * releaseAll later sends one releaseReference per recorded entry. Both go through callServer,
 * where an empty string means success and any other text is the reason for the failure.
 */
#include "HeldReferences.h"

#include <functional>

#include <thrift/Thrift.h>

#include "BridgeServer.h"
#include "Client/ReferenceText.h"
#include "Client/T_Client.h"
#include "ReferenceCheck.h"

namespace zoahost {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

namespace {

// Sends one call about `por` to the server it names, on a connection of its own;
// empty when it went through, else why not.
std::string callServer(const thr::ZOA_POR& por, const char* what,
                       const std::function<void(thr::BridgeServerClient&)>& call) {
  const std::string letter = attributeOf(por, "sec");
  const std::string where = endpointOf(por);
  // The connection takes the kind as a single character, so an empty or longer attribute ends
  // here, before a connection is made.
  if (letter.size() != 1) return std::string(what) + ": the reference names no security kind";
  thr::T_Client connection(por.serverInfo.ep.addr, por.serverInfo.ep.port, letter[0]);
  // The TLS kinds' first exchange carries the handshake, as a pooled connection's does.
  if (connection.init() != 0 || (letter != "U" && connection.firstExchange() != 0)) {
    return std::string(what) + ": cannot connect to this process's own server at " + where;
  }
  try {
    call(*connection.getClient());
  } catch (const thr::ThrException& e) {
    return std::string(what) + ": the server at " + where + " refused it (" + std::to_string(e.errorCode) + ": " +
           e.errorText + ")";
  } catch (const apache::thrift::TException& e) {
    return std::string(what) + ": the server at " + where + " failed: " + e.what();
  }
  return std::string();
}

}  // namespace

bool HeldReferences::hold(const std::string& referenceText, std::string* error) {
  const thr::ReferenceText reference = thr::ReferenceText::parse(referenceText);
  if (!reference.ok) {
    *error = "the bridge handed out a text that is not a reference text";
    return false;
  }
  const thr::ZOA_POR por = porOf(reference);
  *error = callServer(por, "addReference", [&](thr::BridgeServerClient& client) { client.addReference(por); });
  if (!error->empty()) return false;
  // Recorded only once the call went through, so a refused reference is not released later; a text
  // held twice is recorded, and released, twice.
  m_held.push_back(por);
  return true;
}

std::vector<std::string> HeldReferences::releaseAll() {
  std::vector<std::string> failures;
  for (const thr::ZOA_POR& por : m_held) {
    const std::string failure =
        callServer(por, "releaseReference", [&](thr::BridgeServerClient& client) { client.releaseReference(por); });
    if (!failure.empty()) failures.push_back(failure);
  }
  // Failed entries are dropped as well, so a second call sends nothing again.
  m_held.clear();
  return failures;
}

}  // namespace zoahost
