#pragma once
// One run of a peer process as the reclaiming of dead peers' references knows it: its
// host address, kernel id and start stamp, the values its registry writes into the
// "kid" and "sst" attributes of the references it hands out and its servers' address.
// A bridge with TbReclaimDeadPeers on says who it is in the requests it sends, under
// attribute keys of their own beside the object's ("caller.addr", "caller.kid",
// "caller.sst"), and names, in a holdReference, the run that will read the reference
// text the held reference is for ("reader.addr", ...). Peers without the setting skip
// keys they do not know; the pool key ignores them.
// Plain value; thread-safe as any const value is.
#include <map>
#include <string>
#include <tuple>

#include "BridgeServer_types.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct PeerIdentity {
  std::string addr;  // dotted IPv4, as the registry publishes it
  std::string kid;   // "0x%08x"
  std::string sst;   // twelve decimal digits

  // The keys under which a request names its caller, and a holdReference the run that
  // will read the reference text it is for.
  static constexpr const char* kCallerAddr = "caller.addr";
  static constexpr const char* kCallerKid = "caller.kid";
  static constexpr const char* kCallerSst = "caller.sst";
  static constexpr const char* kReaderAddr = "reader.addr";
  static constexpr const char* kReaderKid = "reader.kid";
  static constexpr const char* kReaderSst = "reader.sst";

  // How the entries of one role read in a request's attributes.
  enum class Entries {
    kAbsent,     // none of the role's keys: a caller that does not take part
    kMalformed,  // some, or values the registry never writes
    kPresent,
  };

  // Whether each value has the form the registry writes (an address of at most 15
  // characters of digits and dots, "0x" and 8 lower-case hexadecimal digits, 12 digits).
  bool wellFormed() const;

  // The caller entries (or the reader entries) of a request's attributes, into *out when
  // they are present and well-formed.
  static Entries callerOf(const std::map<std::string, std::string>& attributes, PeerIdentity* out);
  static Entries readerOf(const std::map<std::string, std::string>& attributes, PeerIdentity* out);
  // The run that owns the object a POR names: its endpoint's address and its "kid" and
  // "sst" attributes; false when they are not well-formed.
  static bool ownerOf(const ZOA_POR& por, PeerIdentity* out);

  void addCallerEntries(std::map<std::string, std::string>& attributes) const;
  void addReaderEntries(std::map<std::string, std::string>& attributes) const;

  // "kernel <kid> at <addr> (sst <sst>)", for trace lines.
  std::string text() const;

  bool operator<(const PeerIdentity& other) const {
    return std::tie(addr, kid, sst) < std::tie(other.addr, other.kid, other.sst);
  }
  bool operator==(const PeerIdentity& other) const {
    return addr == other.addr && kid == other.kid && sst == other.sst;
  }
  bool operator!=(const PeerIdentity& other) const { return !(*this == other); }
  // The same kernel on the same host, whatever the run.
  bool sameKernel(const PeerIdentity& other) const { return addr == other.addr && kid == other.kid; }
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
