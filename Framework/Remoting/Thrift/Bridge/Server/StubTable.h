#pragma once
// The table of exported stubs, filed under "<reference>-<port>", and the stubs' life
// in it (the protocol is described in ExportedStub.h), with the ledger of what each
// caller run that says who it is holds on them (CallerLedger.h, TbReclaimDeadPeers).
// Thread-safe: m_proxiesLock guards the table and the ledger; in-use counts are taken under it (a
// lookup) and dropped without it; a stub is retired under it. The stubs change their
// own reference counts under it too, through a CountLock. The lock is never handed out: what must happen under it together (a
// lookup and a count change) is one operation here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BridgeServer_types.h"
#include "Frame/PeerIdentity.h"
#include "Frame/ThrottledLine.h"
#include "Server/CallerLedger.h"
#include "Server/ExportedStub.h"
#include "Server/HomeObject.h"
#include "Server/ProxyKey.h"
#include "ZOA/RecursiveMutex_20_0.h"
#include "ZOA/ZOABinaryTypes.h"
#include "ZOA/ZOATypeCode_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class StubTableTestAccess;

class StubTable {
 public:
  // Holds m_proxiesLock while a stub changes its reference counts. Recursive: a change
  // made inside changeCount or takeExportedObject takes it again.
  class ZOA_SCOPED_CAPABILITY CountLock {
   public:
    explicit CountLock(StubTable& table) ZOA_ACQUIRE(table.m_proxiesLock)
        : m_lock(table.m_proxiesLock) {}
    ~CountLock() ZOA_RELEASE() {}
    CountLock(const CountLock&) = delete;
    CountLock& operator=(const CountLock&) = delete;

   private:
    Threading::RecursiveLock_20_0 m_lock;
  };

  // Run under m_proxiesLock after every entry and every removal (the registry writes
  // its listings there). A failure after an entry is swallowed: the entry stands.
  using ChangeHook = std::function<void()>;
  explicit StubTable(ChangeHook onChange);
  StubTable(const StubTable&) = delete;
  StubTable& operator=(const StubTable&) = delete;

  // Enters the stub under "<reference>-<port>" and returns its reference.
  std::string addProxy(ExportedStub& stub, int32_t port);
  // addProxy, then the change hook, under one hold of the lock. With creatorHold, the
  // creator gets an in-use hold taken under the same lock as the entry (see
  // ThriftServerUtil::registerProxy). Does not throw once the stub is entered.
  std::string enterStub(ExportedStub& stub, int32_t port, StubRef* creatorHold);
  // The stub under the key, held in use; throws ThrException kStubNotFound when absent
  // or when stampMatches is false (a start stamp of another run).
  StubRef lookupProxy(const std::string& reference, int32_t port, bool stampMatches = true);
  // Looks the stub up and applies the count change under one hold of the lock, so that
  // a release that ends the stub's life takes it out of the table before any other
  // call can find it. A stub whose life ended is destroyed on return, unlocked.
  // `caller` (null: a caller that does not say who it is) and, for holdReference,
  // `reader` (the run that will read the text the hold is for) go into the ledger. A
  // caller's releaseReference beyond the references it holds is refused: the count stays,
  // one line (at most one a second) and ThrException kSurplusRelease.
  void changeCount(const std::string& reference, int32_t port, bool stampMatches,
                   void (ExportedStub::*change)(), const PeerIdentity* caller = nullptr,
                   const PeerIdentity* reader = nullptr);
  // A reference text of the stub is on its way to `reader` (null: to no run in
  // particular, such as the host's); see CallerLedger.
  void noteText(ExportedStub& stub, const PeerIdentity* reader);

  // What reclaiming one run released.
  struct Reclaimed {
    size_t stubs = 0;         // stubs on which it held anything
    int64_t references = 0;   // references it held, and references held in advance for it
    int64_t texts = 0;        // reference texts on their way to it that it never claimed
    size_t ended = 0;         // stubs whose life ended
  };
  // Releases everything the run holds, as if it had released it: its references, the
  // references held in advance that it took or whose text it was to read, and, for a
  // stub without references whose texts all went to it, the stub itself. Stubs whose
  // life ends are destroyed before this returns, unlocked.
  Reclaimed reclaim(const PeerIdentity& run);
  // The runs in the ledger of the caller's host address and kernel id with another start
  // stamp, and those with the kernel id on any host.
  std::vector<PeerIdentity> earlierRuns(const PeerIdentity& caller);
  std::vector<PeerIdentity> runsOfKernel(const std::string& kid);
  // What the run holds on the stub, per the ledger (tests).
  CallerLedger::Holding holdingOf(const ExportedStub& stub, const PeerIdentity& run);
  size_t ledgerRuns();
  // Test seam: the next refused release's line is written whole.
  void resetLineLimitForTesting() { m_refusedReleases.resetForTesting(); }
  // Erases the entry (the stub itself lives on); throws ThrException kStubNotRemoved
  // when absent.
  void deleteProxy(const std::string& reference, int32_t port);
  // deleteProxy of the POR's reference and port, then the change hook.
  void removeProxy(const ZOA_POR& por);
  // Called by a stub whose last reference went, with m_proxiesLock held (CountLock):
  // takes it out of the table and returns an in-use hold on it (empty when its life had
  // already ended). The stub is destroyed when the last StubRef goes, so the caller
  // drops the result only after releasing its CountLock: the destructor releases the
  // local object, which may call back into the registry from this or another thread.
  // The caller must not touch the stub once the result is dropped.
  [[nodiscard]] StubRef endStubLife(ExportedStub& stub);

  // Whether the table holds a stub whose local object is at that address.
  bool isExportedObject(const void* address);
  // The object at `address` as the interface `requested`, when the stub under the key
  // offers that object: the object itself when the stub offers it as that interface,
  // otherwise the face the object answers for the interface's name to its get-interface
  // operation (asked without the lock), or none. A reference the stub holds for a text
  // in flight is given back either way (see ThriftServerUtil::takeExportedObject).
  // `self` is this process's run, for the ledger (null when there is none).
  HomeObject takeExportedObject(const std::string& reference, int32_t port, const void* address,
                                const ZOATypeCode_20_0& requested, const PeerIdentity* self = nullptr);
  // Number of entries.
  size_t proxyCount();
  // Calls `visit` for every entry in key order, under m_proxiesLock.
  void forEach(const std::function<void(const std::string& key, ExportedStub& stub)>& visit);

 private:
  friend class StubRef;
  friend class StubTableTestAccess;

  // Drops one in-use count (StubRef), without the lock; returns the stub when it must
  // now be destroyed.
  static ExportedStub* dropInUse(ExportedStub* stub);
  // Whether the stub's life has ended; the caller holds m_proxiesLock.
  static bool retired(const ExportedStub& stub);
  // Refuses a release beyond what the caller holds (see changeCount).
  [[noreturn]] void refuseRelease(const std::string& reference, int32_t port, const PeerIdentity& caller);

  // Re-entrant on purpose: a stub's count change under CountLock may end its life
  // (endStubLife), which removes it (removeProxy, then deleteProxy), each taking it again.
  Threading::RecursiveMutex_20_0 m_proxiesLock;
  // Not owning; found by a ProxyKey, so that a lookup does not build the key's text.
  std::map<std::string, ExportedStub*, ProxyKey::Less> m_proxies ZOA_GUARDED_BY(m_proxiesLock);
  // Empty unless TbReclaimDeadPeers is on: only then do callers say who they are and
  // texts get noted.
  CallerLedger m_ledger ZOA_GUARDED_BY(m_proxiesLock);
  ThrottledLine m_refusedReleases;  // a peer can repeat a surplus release without end
  const ChangeHook m_onChange;                     // set at construction
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
