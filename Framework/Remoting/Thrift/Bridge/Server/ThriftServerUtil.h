#pragma once
// The process-wide registry of the incoming side: this process's identity as
// references show it, its bridge servers, the security type of every exported
// object, and the table of exported object stubs.
// Thread-safe: the stub table and the servers guard themselves (StubTable's
// m_proxiesLock, which also covers the stubs' reference counts and in-use counts;
// BridgeServers' leaf lock for the secure server), m_securityLock the security types
// and the cached flag; lock order m_proxiesLock before m_securityLock, and
// m_securityLock is never held while a server starts or the host is asked for
// anything.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BridgeServer_types.h"
#include "Frame/FiguresLine.h"
#include "Frame/PeerIdentity.h"
#include "Frame/ThrottledLine.h"
#include "Server/BridgeServers.h"
#include "Server/ExportedStub.h"
#include "Server/PorText.h"
#include "Server/ProxyDumps.h"
#include "Server/SecurityTypes.h"
#include "Server/StubTable.h"
#include "ZOA/RecursiveMutex_20_0.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOAUUID.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class TPEventHandler;

class ThriftServerUtil {
 public:
  // Security types and their letters, under the registry's name (see SecurityTypes.h).
  static constexpr int32_t kSecurityKwe = SecurityTypes::kKwe;
  static constexpr int32_t kSecuritySecure = SecurityTypes::kSecure;
  static constexpr int32_t kSecurityUnsecure = SecurityTypes::kUnsecure;
  static char securityLetter(int32_t type) { return SecurityTypes::letter(type); }

  // The process's registry, built on first use; never destroyed.
  static ThriftServerUtil& getInstance();

  // Starts the unsecure and the kwe-secure server: 0, or the servers that did not start
  // (BridgeErrors::ServerFailures: 1 unsecure, 100 kwe-secure, 101 both).
  int32_t startServer(uint32_t kid, std::shared_ptr<TPEventHandler> eventHandler)
      ZOA_EXCLUDES(m_cacheLock);
  // 0, or the servers whose stop failed (BridgeErrors::ServerFailures: 1 unsecure,
  // 10 secure, 100 kwe-secure).
  int32_t stopServers() ZOA_EXCLUDES(m_cacheLock);
  // Whether a stop left connections running (the stop time-out passed while servants were
  // blocked): their threads may still read what the bridge record holds.
  bool leftConnectionsBehind();

  // The transport an exported stub is offered over; may run cacheSecurityInfo.
  int32_t getSecurityType(ExportedStub& stub);
  // Reads the environment registry's secure name pairs and starts the secure server
  // when the list is not empty. Runs exclusively; never called with m_securityLock held.
  void cacheSecurityInfo() ZOA_EXCLUDES(m_cacheLock, m_securityLock);
  // The type marked for <impl>:<intf>, <impl>:*, *:<intf> or *:*, in that order; 2 when
  // none.
  int32_t securityTypeByName(const std::string& implementationName,
                             const std::string& interfaceName) ZOA_EXCLUDES(m_securityLock);

  // Fills the stub's POR and enters the stub in the table; called from the stub's
  // constructor. Raises ZOASystemException_20 when the server of its type is absent,
  // and then nothing is entered; once the stub is in the table, registerProxy does not
  // throw (a peer may already hold the stub). With porText, the POR text is written
  // there before the stub becomes reachable. With creatorHold, the creator gets an
  // in-use hold taken under the same lock as the entry: a peer that sends the new key
  // (a reused address makes an old key valid again) can end the stub's life at once,
  // but the stub is only destroyed after the creator has finished with it.
  void registerProxy(ZOA_POR& por, ExportedStub& stub, StubRef* creatorHold = nullptr,
                     std::string* porText = nullptr);
  // The stub under the key, held in use; throws ThrException kStubNotFound when absent.
  StubRef lookupProxy(const std::string& reference, int32_t port);
  // The stub that a peer's POR names: as above, and refused the same way when the POR
  // carries an "sst" attribute other than this process's start stamp.
  StubRef lookupProxy(const ZOA_POR& por, int32_t port);
  // Finds the stub that a peer's POR names, as lookupProxy does, and applies one of its
  // reference-count changes (addReference, holdReference, releaseReference) under the
  // same hold of the table lock; a stub whose life the change ended is destroyed
  // before this returns, unlocked. With TbReclaimDeadPeers the change is counted for the
  // caller that the POR names (identifyCaller), and a holdReference for the run that
  // will read its text (the POR's reader entries); such a caller's release beyond what
  // it holds is refused with ThrException kSurplusRelease.
  void changeStubCount(const ZOA_POR& por, int32_t port, void (ExportedStub::*change)());

  // With TbReclaimDeadPeers: the run that a request's caller entries name, into *caller;
  // false when the setting is off or the request does not say who sent it (a peer that
  // does not take part, served as before), and also, after a line (at most one a
  // second), when it says so in a form this registry never writes.
  bool identifyCaller(const ZOA_POR& por, PeerIdentity* caller);
  // With TbUniqueKernelIds: what earlier runs of the caller's host address and kernel id
  // held is reclaimed (one line per run, at most one a second). changeStubCount does this
  // after its change; the handler's other operations before they are served.
  void reclaimEarlierRuns(const PeerIdentity& caller);
  // Kernel event 3: with TbReclaimDeadPeers, what every run of the kernel held is
  // released as if it had released it, with one line per run that held anything:
  // "*** ThriftServerUtil: kernel <kid> at <addr> (sst <sst>) is gone (kernel event 3):
  // released <n> references on <m> stubs, <e> of them ended" (and ", and <t> reference
  // texts it never claimed" when there were such; "1 reference", "1 stub" for one).
  void reclaimKernel(int32_t kernelId);
  // Releases what one run held; the line names `why` ("kernel event 3", ...), and is
  // limited to one a second when a peer's request caused it.
  void reclaimRun(const PeerIdentity& run, const std::string& why, bool peerCaused);
  // This process's run as its requests name it: null until startServer, and whenever
  // TbReclaimDeadPeers is off.
  const PeerIdentity* ownIdentity() const;
  // Test seam: the next line of each kind that peers can make repeat (reclaims a request
  // caused, malformed caller entries, refused releases) is written whole.
  void resetLineLimitsForTesting();
  // Whether the table holds a stub whose local object is at that address.
  bool isExportedObject(const void* address) { return m_stubs.isExportedObject(address); }
  // The local object that a reference text leading back into this process names, as the
  // interface `requested`, with one reference added for the caller. The text names it
  // when its POR carries this run's start stamp, names a stub of this table under its
  // own key and port, and that stub offers the object at `address` (a process id, or an
  // address, alone is never enough: another host or another run may have either). The
  // object is handed out as it is only when the stub offers it as `requested`;
  // otherwise the object is asked for that interface as the stub's getInterface asks
  // it, and the face it answers is handed out, or none (found, but no object): the
  // caller refuses the text. The reference is added while the stub is held, so the
  // stub's last reference cannot take the object away in between. When the stub holds a
  // reference taken for a text in flight (holdReference, by a peer that passed a proxy
  // of the object on), that reference is given back, whatever the outcome: the text has
  // arrived. A text that carries no held reference (one that the exporter handed out, as
  // getLangProxy does) takes none from the stub, so the stub stays for the other holders
  // of the text.
  HomeObject takeExportedObject(const ZOA_POR& por, const void* address, const ZOATypeCode_20_0& requested);
  // The id of the local server that the POR's "sec" attribute names.
  std::string serverIdFor(const ZOA_POR& por);

  // Throws ThrException with errorCode code + BridgeErrors::kBridgeError (the codes are
  // BridgeErrors::Peer, Frame/BridgeErrors.h).
  [[noreturn]] static void throwException(int32_t code, const std::string& text);

  // The text forms, under the registry's name for its many callers (see PorText.h).
  static std::string porToString(const ZOA_POR& por) { return PorText::porToString(por); }
  static ZOA_POR porFromString(const std::string& text) { return PorText::porFromString(text); }
  static std::string referenceOf(const ExportedStub& stub) { return PorText::referenceOf(stub); }
  static std::string proxyKey(const std::string& reference, int32_t port) {
    return PorText::proxyKey(reference, port);
  }

  // Diagnostic listings of the table, written while the table is locked.
  void dumpProxies();
  void dumpProxyList();

  // The stub table itself: the stubs' count changes (StubTable::CountLock), the end of
  // their lives and the table's own operations.
  StubTable& stubs() { return m_stubs; }

  const std::string& pid() const { return m_pid; }
  const std::string& kid() const { return m_kid; }
  const std::string& sst() const { return m_sst; }
  const std::string& addr() const { return m_addr; }
  // Port of the server of a security type; -1 when that server is absent.
  int32_t serverPort(int32_t securityType);
  // Number of entries in the table (diagnostics and tests).
  size_t proxyCount() { return m_stubs.proxyCount(); }
  // The exported stubs by interface name (in name order) with the peers' references on
  // them, read under the table's lock; and each server with its connections now.
  std::vector<FiguresLine::StubGroup> stubGroups();
  std::vector<FiguresLine::ServerConnections> serverConnections() { return m_servers.connections(); }

  // Formatting of the identity fields (exposed for tests).
  static std::string formatPid(int64_t pid);
  static std::string formatKid(uint32_t kid);
  static std::string formatSst(int64_t microseconds);

 private:
  ThriftServerUtil();
  ~ThriftServerUtil() = delete;
  ThriftServerUtil(const ThriftServerUtil&) = delete;
  ThriftServerUtil& operator=(const ThriftServerUtil&) = delete;

  // getSecurityType without its "--> '<letter>'" trace line; when mayCache is false the
  // host is never asked (the dumps run under m_proxiesLock and must not start a server
  // there).
  int32_t securityTypeOf(ExportedStub& stub, bool mayCache) ZOA_EXCLUDES(m_securityLock);
  bool securityCached() ZOA_EXCLUDES(m_securityLock);
  // Whether the POR's "sst" attribute, if it has one, is this run's start stamp.
  bool stampMatches(const ZOA_POR& por) const;
  // The table's entries as the listings show them, in key order.
  std::vector<ProxyDumps::Row> dumpRows();

  // Writes a reclaim line that peers' requests caused (at most one a second).
  ThrottledLine m_restartReclaims;
  // Malformed caller entries, which a peer can send without end.
  ThrottledLine m_malformedCallers;

  std::string m_pid;
  std::string m_kid;  // written by startServer before any server thread exists
  // m_addr, m_kid and m_sst as a run; written by startServer with m_kid.
  PeerIdentity m_identity;
  bool m_hasIdentity = false;
  std::string m_sst;  // set at construction, read without a lock
  std::string m_addr;
  uint32_t m_kidValue = 0;
  std::shared_ptr<TPEventHandler> m_eventHandler;  // written by startServer only

  Threading::RecursiveMutex_20_0 m_securityLock;
  SecurityTypes m_securityTypes ZOA_GUARDED_BY(m_securityLock);
  bool m_securityCached ZOA_GUARDED_BY(m_securityLock) = false;

  // Serialises cacheSecurityInfo, and with it the on-demand start of the secure server
  // against stopServers; taken before m_securityLock, never inside it.
  Threading::RecursiveMutex_20_0 m_cacheLock;
  std::atomic<uint64_t> m_cacheRuns{0};  // written under m_cacheLock: completed runs
  bool m_cacheRunning ZOA_GUARDED_BY(m_cacheLock) = false;    // a run is on its owner's stack
  bool m_serversStopped ZOA_GUARDED_BY(m_cacheLock) = false;  // stopServers ran since startServer

  StubTable m_stubs;  // thread-safe itself (its own m_proxiesLock)
  // Started by startServer and, the secure one, by cacheSecurityInfo; thread-safe
  // itself (see BridgeServers.h).
  BridgeServers m_servers;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
