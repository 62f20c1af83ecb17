/*
 * Turns a parsed reference text into a fault message or into the server's details. referenceFault
 * comes first; once it returns empty, porOf gives the POR that attributeOf and endpointOf read.
 */
#include "ReferenceCheck.h"

#include "Frame/Trace.h"
#include "Server/RegistryLookup.h"
#include "zoahost/PrintableText.h"

namespace zoahost {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

namespace {
constexpr int32_t kLowestPort = 1;
constexpr int32_t kHighestPort = 65535;
}  // namespace

std::string referenceFault(const thr::ReferenceText& reference, const std::string& text) {
  if (reference.fault == thr::ReferenceText::Fault::kMalformed) {
    return "not a reference text (expected \"<pid> <address>__Thrift__<addr>:<port>-<key>/<attribute>:<value>/...\"): " +
           printable(thr::boundedPeerText(text));
  }
  if (!reference.ok) return "not a reference text (" + reference.faultText() + ")";
  // Reached only when the text parsed, since porOf reads its porText; ports 0 and 65536 both fail
  // the range test below.
  const thr::ZOA_POR por = porOf(reference);
  if (por.serverInfo.ep.port < kLowestPort || por.serverInfo.ep.port > kHighestPort) {
    return "not a reference text (its port " + std::to_string(por.serverInfo.ep.port) + " is not a TCP port, 1 to " +
           std::to_string(kHighestPort) + ")";
  }
  return std::string();
}

thr::ZOA_POR porOf(const thr::ReferenceText& reference) { return thr::RegistryLookup::porFromString(reference.porText); }

// A missing attribute and one with an empty value give the same result.
std::string attributeOf(const thr::ZOA_POR& por, const char* key) {
  const auto it = por.serverInfo.attributes.find(key);
  return it == por.serverInfo.attributes.end() ? std::string() : it->second;
}

std::string endpointOf(const thr::ZOA_POR& por) {
  // The address comes from the text, so it is bounded and made printable before it enters a
  // message.
  return printable(thr::boundedPeerText(por.serverInfo.ep.addr)) + ":" + std::to_string(por.serverInfo.ep.port);
}

}  // namespace zoahost
