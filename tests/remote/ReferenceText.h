#pragma once
// Reading the reference texts that zoahost children print, and the test process's trace
// lines about them.
#include <cstddef>
#include <string>
#include <vector>

#include "BridgeServer_types.h"
#include "Server/ThriftServerUtil.h"

namespace zoatest {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

// The portable reference inside a reference text (everything after "__Thrift__").
inline thr::ZOA_POR porOf(const std::string& reference) {
  const size_t at = reference.find("__Thrift__");
  return thr::ThriftServerUtil::porFromString(at == std::string::npos ? std::string() : reference.substr(at + 10));
}

// The text of a reference with another portable reference.
inline std::string withPor(const std::string& reference, const thr::ZOA_POR& por) {
  return reference.substr(0, reference.find("__Thrift__") + 10) + thr::ThriftServerUtil::porToString(por);
}

// The key under which the owner registers the object of `por`.
inline std::string stubKey(const thr::ZOA_POR& por) {
  return thr::ThriftServerUtil::proxyKey(por.reference, por.serverInfo.ep.port);
}

// The pool's key for the server of `por`: address:port, letter, kernel id, start stamp.
inline std::string poolKey(const thr::ZOA_POR& por) {
  const auto& a = por.serverInfo.attributes;
  return por.serverInfo.ep.addr + ":" + std::to_string(por.serverInfo.ep.port) + a.at("sec") + "-" + a.at("kid") +
         "-" + a.at("sst");
}

// The line of every new connection of the test process to the server of `por`.
inline std::string connectedLine(const thr::ZOA_POR& por) {
  return "T_Client: init ok, srvr_addr[" + por.serverInfo.ep.addr + ":" + std::to_string(por.serverInfo.ep.port) +
         por.serverInfo.attributes.at("sec") + "]";
}

inline size_t countEqual(const std::vector<std::string>& lines, const std::string& line) {
  size_t n = 0;
  for (const std::string& l : lines) n += l == line ? 1 : 0;
  return n;
}
inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return countEqual(lines, line) > 0;
}
// The first line that begins with `prefix`, or empty.
inline std::string lineStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const std::string& l : lines) {
    if (l.compare(0, prefix.size(), prefix) == 0) return l;
  }
  return std::string();
}

}  // namespace zoatest
