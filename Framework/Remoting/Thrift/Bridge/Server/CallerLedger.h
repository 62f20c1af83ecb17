#pragma once
// With TbReclaimDeadPeers: who holds what on the exported stubs, per caller run (host
// address, kernel id, start stamp), beside the stubs' own counts. The stubs' refCount and
// holdCount stay as they are and remain the truth for peers that do not say who they
// are; the ledger records, of those counts, what each run that does say holds, so that
// what a run held can be released as if it had released it when the run is gone.
//
// Per stub it keeps:
//   - per run, the references it added and has not released (counted in refCount), and
//     the reference texts on their way to it that carry no count (a stub made for the
//     reply of its call, or for the inputs of a call to it);
//   - the references held in advance for a text in flight (holdReference, counted in
//     refCount and holdCount until an addReference claims them), each with the run that
//     took it and the run that will read the text, where they are known: either one's
//     end releases it;
//   - whether a text of it went to no run in particular (getLangProxy, the reply to a
//     peer that does not say who it is): such a stub stays for that text, as before.
// A run that holds nothing any more leaves the ledger; a stub leaves it with its life.
//
// Not thread-safe: the stub table's m_proxiesLock guards it (StubTable owns it).
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Frame/PeerIdentity.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ExportedStub;

class CallerLedger {
 public:
  // What one run holds on one stub.
  struct Holding {
    int32_t references = 0;
    int32_t texts = 0;
  };
  // What a run held on one stub, taken out of the ledger by take().
  struct Taken {
    ExportedStub* stub = nullptr;
    int32_t references = 0;
    int32_t holds = 0;  // held in advance, taken or to be read by the run
    int32_t texts = 0;
    // The stub's texts all went to this run, and none of them is left for another: a stub
    // without references then has nobody left who could claim one.
    bool noOtherReader = false;
  };

  // A reference text of the stub is on its way to `reader` (null: to no run in
  // particular).
  void noteText(ExportedStub& stub, const PeerIdentity* reader);
  // After the stub's addReference by `caller` (null: one that does not say who it is);
  // holdCountBefore is the stub's holdCount before it, so a positive one means that the
  // call claimed a reference held in advance.
  void added(ExportedStub& stub, const PeerIdentity* caller, int32_t holdCountBefore);
  // After the stub's holdReference by `caller` for a text that `reader` will read.
  void held(ExportedStub& stub, const PeerIdentity* caller, const PeerIdentity* reader);
  // Counts one of the caller's references released; false, and nothing changed, when it
  // holds none.
  bool released(ExportedStub& stub, const PeerIdentity& caller);
  // After a held reference was given back by a text that came home to this process
  // (`self`, null when unknown), holdCountBefore as in added().
  void heldGivenBack(ExportedStub& stub, int32_t holdCountBefore, const PeerIdentity* self);
  // The stub's life has ended.
  void forget(const ExportedStub& stub);

  // Takes out of the ledger everything the run holds, stub by stub.
  std::vector<Taken> take(const PeerIdentity& run);
  // The runs in the ledger of the caller's host address and kernel id with another
  // start stamp.
  std::vector<PeerIdentity> earlierRuns(const PeerIdentity& caller) const;
  // The runs in the ledger with this kernel id, on any host.
  std::vector<PeerIdentity> runsOfKernel(const std::string& kid) const;

  // Observers (tests, diagnostics).
  Holding holdingOf(const ExportedStub& stub, const PeerIdentity& run) const;
  size_t holdsOf(const ExportedStub& stub) const;
  size_t runCount() const { return m_stubsOf.size(); }
  size_t stubCount() const { return m_entries.size(); }

 private:
  struct Hold {
    bool hasTaker = false;
    bool hasReader = false;
    PeerIdentity taker;
    PeerIdentity reader;
  };
  struct Entry {
    std::map<PeerIdentity, Holding> runs;
    std::vector<Hold> holds;
    bool openText = false;
  };

  Entry& entryOf(const ExportedStub& stub);
  // One held reference was claimed (or given back): the record it most likely was, the
  // claimer's own first; none when a hold of a peer that does not say who it is is left.
  void claimHold(const ExportedStub& stub, Entry& entry, int32_t holdCountBefore, const PeerIdentity* claimer);
  void mention(const ExportedStub& stub, const PeerIdentity& run);
  // Drops the run from the stub's index entry when the stub's entry no longer names it.
  void unmentionIfGone(const ExportedStub& stub, const Entry& entry, const PeerIdentity& run);
  // Drops the stub's entry when it records nothing.
  void dropIfEmpty(const ExportedStub& stub);

  std::map<const ExportedStub*, Entry> m_entries;
  std::map<PeerIdentity, std::set<ExportedStub*>> m_stubsOf;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
