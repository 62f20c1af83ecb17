/*
 * Checks, reads and writes the three texts that identify one run of a peer. callerOf() and
 * readerOf() share entriesOf() and differ only in the keys they pass, while ownerOf() takes the
 * address from the endpoint instead of an attribute. Each of the three fills *out only after
 * wellFormed() accepts the values, so on any other result the caller's object is unchanged.
 */
#include "Frame/PeerIdentity.h"

#include <cctype>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// The longest dotted IPv4 text: "255.255.255.255".
constexpr size_t kMaxAddressLength = 15;
constexpr size_t kKidLength = 10;  // "0x" and 8 digits
constexpr size_t kSstLength = 12;

bool addressForm(const std::string& text) {
  if (text.empty() || text.size() > kMaxAddressLength) return false;
  for (char c : text) {
    // The cast is needed because isdigit is undefined for negative char values, which bytes above
    // 127 can be.
    if (c != '.' && !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool kidForm(const std::string& text) {
  // The length is checked first, so the loop below always sees exactly eight characters after the
  // prefix.
  if (text.size() != kKidLength || text.compare(0, 2, "0x") != 0) return false;
  for (size_t i = 2; i < text.size(); ++i) {
    const char c = text[i];
    // Upper-case digits are refused: identities are compared as text, so "0x0000000A" and
    // "0x0000000a" would otherwise count as two kernels.
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

bool sstForm(const std::string& text) {
  if (text.size() != kSstLength) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Tells a peer that sends none of the keys from one that sends a broken set: no key gives kAbsent,
// one or two give kMalformed, and three give kPresent only if each value has its form.
PeerIdentity::Entries entriesOf(const std::map<std::string, std::string>& attributes, const char* addrKey,
                                const char* kidKey, const char* sstKey, PeerIdentity* out) {
  const auto addr = attributes.find(addrKey);
  const auto kid = attributes.find(kidKey);
  const auto sst = attributes.find(sstKey);
  const auto end = attributes.end();
  if (addr == end && kid == end && sst == end) return PeerIdentity::Entries::kAbsent;
  if (addr == end || kid == end || sst == end) return PeerIdentity::Entries::kMalformed;
  PeerIdentity identity{addr->second, kid->second, sst->second};
  if (!identity.wellFormed()) return PeerIdentity::Entries::kMalformed;
  *out = std::move(identity);
  return PeerIdentity::Entries::kPresent;
}

}  // namespace

bool PeerIdentity::wellFormed() const { return addressForm(addr) && kidForm(kid) && sstForm(sst); }

PeerIdentity::Entries PeerIdentity::callerOf(const std::map<std::string, std::string>& attributes,
                                             PeerIdentity* out) {
  return entriesOf(attributes, kCallerAddr, kCallerKid, kCallerSst, out);
}

PeerIdentity::Entries PeerIdentity::readerOf(const std::map<std::string, std::string>& attributes,
                                             PeerIdentity* out) {
  return entriesOf(attributes, kReaderAddr, kReaderKid, kReaderSst, out);
}

bool PeerIdentity::ownerOf(const ZOA_POR& por, PeerIdentity* out) {
  const auto& attributes = por.serverInfo.attributes;
  const auto kid = attributes.find("kid");
  const auto sst = attributes.find("sst");
  // Unlike entriesOf(), a missing attribute and a malformed value give the same false here.
  if (kid == attributes.end() || sst == attributes.end()) return false;
  PeerIdentity identity{por.serverInfo.ep.addr, kid->second, sst->second};
  if (!identity.wellFormed()) return false;
  *out = std::move(identity);
  return true;
}

void PeerIdentity::addCallerEntries(std::map<std::string, std::string>& attributes) const {
  // Assignment replaces an entry already under the key, so a map used again never mixes two runs.
  attributes[kCallerAddr] = addr;
  attributes[kCallerKid] = kid;
  attributes[kCallerSst] = sst;
}

void PeerIdentity::addReaderEntries(std::map<std::string, std::string>& attributes) const {
  attributes[kReaderAddr] = addr;
  attributes[kReaderKid] = kid;
  attributes[kReaderSst] = sst;
}

std::string PeerIdentity::text() const { return "kernel " + kid + " at " + addr + " (sst " + sst + ")"; }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
