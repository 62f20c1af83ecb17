#include "Server/StubTable.h"

#include <utility>

#include "Frame/BridgeErrors.h"
#include "Frame/Trace.h"
#include "Server/PorText.h"
#include "Server/ServerErrors.h"
#include "ZOA/Component/ObjectRef.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using Threading::RecursiveLock_20_0;

StubTable::StubTable(ChangeHook onChange) : m_onChange(std::move(onChange)) {}

std::string StubTable::addProxy(ExportedStub& stub, int32_t port) {
  const std::string reference = PorText::referenceOf(stub);
  const std::string key = PorText::proxyKey(reference, port);
  RecursiveLock_20_0 lock(m_proxiesLock);
  // Traced before the entry is made, so that a failing trace cannot leave it behind.
  ZOA_TRACE(kTracePi, "ThriftServerUtil::addProxy(" << stub.implementationName() << " - "
                                                    << stub.interfaceName() << " [" << reference
                                                    << "], key[" << key << "])");
  m_proxies[key] = &stub;
  return reference;
}

std::string StubTable::enterStub(ExportedStub& stub, int32_t port, StubRef* creatorHold) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  // addProxy is the last step that can fail: once it has entered the stub, a peer may
  // hold it, so nothing may undo the registration by a throw.
  std::string reference = addProxy(stub, port);
  if (creatorHold) *creatorHold = StubRef(&stub);
  try {
    m_onChange();
  } catch (...) {
    // A listing that could not be written changes nothing about the registration.
  }
  return reference;
}

StubRef StubTable::lookupProxy(const std::string& reference, int32_t port, bool stampMatches) {
  const ProxyKey key(reference, port);
  // The lines and the error text quote the peer's reference only up to a bound.
  auto quotedKey = [&] { return PorText::proxyKey(boundedPeerText(reference), port); };
  ZOA_TRACE(kTracePi, "ThriftServerUtil::lookupProxy(key[" << quotedKey() << "])");
  // A stamp of another run is refused as an unknown key is: to the peer the stub it
  // meant does not exist.
  if (stampMatches) {
    RecursiveLock_20_0 lock(m_proxiesLock);
    auto it = m_proxies.find(key);
    if (it != m_proxies.end()) return StubRef(it->second);
  }
  const std::string message = "ThriftServerUtil::lookupProxy( proxy " + quotedKey() + " not found";
  ZOA_TRACE_ALWAYS(message);
  ServerErrors::throwToPeer(BridgeErrors::Peer::kStubNotFound, message);
}

void StubTable::changeCount(const std::string& reference, int32_t port, bool stampMatches,
                            void (ExportedStub::*change)(), const PeerIdentity* caller,
                            const PeerIdentity* reader) {
  // Declared before the lock, so dropped after it: a release that ended the stub's
  // life destroys it there, unlocked.
  StubRef stub;
  RecursiveLock_20_0 lock(m_proxiesLock);
  stub = lookupProxy(reference, port, stampMatches);
  ExportedStub& target = *stub;
  // The stub's own counts change as they always did; the ledger follows them. It has
  // nothing to follow for a stub it never heard of (the setting off, or peers that do not
  // say who they are), and each of its steps is then one search of an empty map.
  if (change == &ExportedStub::addReference) {
    const int32_t holdsBefore = target.holdCount();
    target.addReference();
    m_ledger.added(target, caller, holdsBefore);
  } else if (change == &ExportedStub::holdReference) {
    target.holdReference();
    m_ledger.held(target, caller, reader);
  } else if (change == &ExportedStub::releaseReference) {
    // A caller that says who it is releases only what it holds: a release beyond that
    // would take a reference that another holds, and might end the stub under it.
    if (caller != nullptr && !m_ledger.released(target, *caller)) refuseRelease(reference, port, *caller);
    target.releaseReference();
  } else {
    (target.*change)();
  }
}

void StubTable::refuseRelease(const std::string& reference, int32_t port, const PeerIdentity& caller) {
  const std::string message = "ThriftServerUtil::releaseReference( proxy " +
                              PorText::proxyKey(boundedPeerText(reference), port) + ": " + caller.text() +
                              " holds no reference on it, refused";
  m_refusedReleases.write("*** " + message);
  ServerErrors::throwToPeerUnlogged(BridgeErrors::Peer::kSurplusRelease, message);
}

void StubTable::noteText(ExportedStub& stub, const PeerIdentity* reader) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  if (!retired(stub)) m_ledger.noteText(stub, reader);
}

bool StubTable::retired(const ExportedStub& stub) {
  return (stub.m_useState.load(std::memory_order_relaxed) & ExportedStub::kRetired) != 0;
}

StubTable::Reclaimed StubTable::reclaim(const PeerIdentity& run) {
  Reclaimed outcome;
  // Declared before the lock, so dropped after it: the stubs whose life ends here are
  // destroyed then, unlocked (their objects' releases may call into the registry).
  std::vector<StubRef> holds;
  RecursiveLock_20_0 lock(m_proxiesLock);
  for (const CallerLedger::Taken& taken : m_ledger.take(run)) {
    ExportedStub& stub = *taken.stub;
    // The ledger forgets a stub with its life, so every stub it names is in the table.
    holds.push_back(StubRef(&stub));
    ++outcome.stubs;
    outcome.texts += taken.texts;
    // As if the run had given back each reference: the stub's own operations change its
    // counts, and the one that brings them to nothing ends its life.
    for (int32_t i = 0; i < taken.holds && !retired(stub); ++i) {
      if (stub.releaseHeldReference()) ++outcome.references;
    }
    for (int32_t i = 0; i < taken.references && !retired(stub); ++i) {
      stub.releaseReference();
      ++outcome.references;
    }
    // A stub that nobody ever referenced and whose texts went to this run alone: nobody
    // is left who could claim it.
    if (!retired(stub) && taken.noOtherReader && stub.refCount() <= 0) holds.push_back(endStubLife(stub));
    if (retired(stub)) ++outcome.ended;
  }
  return outcome;
}

std::vector<PeerIdentity> StubTable::earlierRuns(const PeerIdentity& caller) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  return m_ledger.earlierRuns(caller);
}

std::vector<PeerIdentity> StubTable::runsOfKernel(const std::string& kid) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  return m_ledger.runsOfKernel(kid);
}

CallerLedger::Holding StubTable::holdingOf(const ExportedStub& stub, const PeerIdentity& run) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  return m_ledger.holdingOf(stub, run);
}

size_t StubTable::ledgerRuns() {
  RecursiveLock_20_0 lock(m_proxiesLock);
  return m_ledger.runCount();
}

void StubTable::deleteProxy(const std::string& reference, int32_t port) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  auto it = m_proxies.find(ProxyKey(reference, port));
  if (it == m_proxies.end()) {
    ZOA_TRACE_ALWAYS("proxy not found");
    ServerErrors::throwToPeer(BridgeErrors::Peer::kStubNotRemoved, BridgeErrors::Peer::kStubNotRemovedText);
  }
  ZOA_TRACE(kTracePi, "ThriftServerUtil::deleteProxy(" << it->second->implementationName() << " - "
                                                       << it->second->interfaceName() << " [" << it->first
                                                       << "])");
  m_proxies.erase(it);
}

void StubTable::removeProxy(const ZOA_POR& por) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  deleteProxy(por.reference, por.serverInfo.ep.port);
  m_onChange();
}

StubRef StubTable::endStubLife(ExportedStub& stub) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  if (stub.m_useState.load(std::memory_order_relaxed) & ExportedStub::kRetired) return StubRef();
  // The mark and the hold returned below in one step: a concurrent drop of another
  // StubRef then cannot see the stub retired and unused before the caller is done.
  stub.m_useState.fetch_add(ExportedStub::kRetired + 1, std::memory_order_relaxed);
  m_ledger.forget(stub);
  try {
    removeProxy(stub.por());
  } catch (const ThrException&) {
    // deleteProxy has already written "proxy not found" and the throw's own line; the
    // stub's life has ended all the same, and leaving it alive would only leak it.
  }
  // Never destroyed here: the caller holds m_proxiesLock. The hold defers it to the
  // caller's drop, or to the drop of whichever StubRef goes last.
  return StubRef(&stub, StubRef::Adopt{});
}

ExportedStub* StubTable::dropInUse(ExportedStub* stub) {
  // Acquire and release: the thread that destroys the stub sees every other user's
  // work on it done.
  const uint32_t before = stub->m_useState.fetch_sub(1, std::memory_order_acq_rel);
  return before == (ExportedStub::kRetired | 1u) ? stub : nullptr;
}

bool StubTable::isExportedObject(const void* address) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  for (const auto& entry : m_proxies) {
    if (entry.second->localObject() == address) return true;
  }
  return false;
}

HomeObject StubTable::takeExportedObject(const std::string& reference, int32_t port, const void* address,
                                        const ZOATypeCode_20_0& requested, const PeerIdentity* self) {
  StubRef stub;
  Component::ObjectRef object;
  {
    RecursiveLock_20_0 lock(m_proxiesLock);
    auto it = m_proxies.find(ProxyKey(reference, port));
    if (it == m_proxies.end() || it->second->localObject() != address) return HomeObject();
    stub = StubRef(it->second);
    // The stub holds its reference on the object until it is destroyed, which the
    // StubRef now defers past this call.
    object = Component::ObjectRef::retain(static_cast<ZOABinaryObject*>(const_cast<void*>(address)));
  }
  HomeObject home;
  home.found = true;
  home.offeredAs = stub->interfaceName();
  // The interface the stub offers, by name and identifier as the host's type codes tell
  // one interface from another.
  if (stub->interfaceName() == requested.getName() && stub->interfaceId() == requested.getUUID()) {
    home.object = object.detach();
  } else {
    // As the stub's getInterface asks it; the face comes with the caller's reference.
    home.object = object.getInterface(requested.getName()).detach();
    object.reset();  // the stub's own reference keeps the object meanwhile
  }
  {
    // The text has arrived, whether or not its object could be handed out: nobody else
    // will claim a reference held for it.
    RecursiveLock_20_0 lock(m_proxiesLock);
    const int32_t holdsBefore = stub->holdCount();
    if (stub->releaseHeldReference()) m_ledger.heldGivenBack(*stub, holdsBefore, self);
  }
  // Dropped outside the lock: a stub whose last reference just went is destroyed here.
  stub.reset();
  return home;
}

size_t StubTable::proxyCount() {
  RecursiveLock_20_0 lock(m_proxiesLock);
  return m_proxies.size();
}

void StubTable::forEach(const std::function<void(const std::string& key, ExportedStub& stub)>& visit) {
  RecursiveLock_20_0 lock(m_proxiesLock);
  for (const auto& entry : m_proxies) visit(entry.first, *entry.second);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
