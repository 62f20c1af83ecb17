/*
 * Keeps per-run records of references, texts and advance holds on exported stubs in two maps that
 * must agree. m_entries files the records by stub, and m_stubsOf is the reverse index from a run
 * to the stubs whose entries name it, so that take can find a dead run's holdings without a search
 * through the stubs. Adding a record goes with mention; removing one is followed by
 * unmentionIfGone and, where the entry may have become empty, dropIfEmpty. Stubs serve only as
 * keys here: their own counts are neither read nor changed, and callers pass in the hold count
 * they saw before the change.
 */
#include "Server/CallerLedger.h"

#include <algorithm>

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

namespace {

// The stub as the index files it; the index never changes a stub.
ExportedStub* indexed(const ExportedStub& stub) { return const_cast<ExportedStub*>(&stub); }

}  // namespace

// Creates the entry when there is none, so paths that should leave no trace of an unknown stub use
// find instead.
CallerLedger::Entry& CallerLedger::entryOf(const ExportedStub& stub) { return m_entries[&stub]; }

void CallerLedger::mention(const ExportedStub& stub, const PeerIdentity& run) {
  m_stubsOf[run].insert(indexed(stub));
}

// Call it after the record has been removed from the entry: a run still named there, as a holder,
// taker or reader, keeps its index line. The last stub to go takes the run's line with it, which
// keeps runCount honest.
void CallerLedger::unmentionIfGone(const ExportedStub& stub, const Entry& entry, const PeerIdentity& run) {
  if (entry.runs.count(run) != 0) return;
  for (const Hold& hold : entry.holds) {
    if ((hold.hasTaker && hold.taker == run) || (hold.hasReader && hold.reader == run)) return;
  }
  const auto stubs = m_stubsOf.find(run);
  if (stubs == m_stubsOf.end()) return;
  stubs->second.erase(indexed(stub));
  if (stubs->second.empty()) m_stubsOf.erase(stubs);
}

void CallerLedger::dropIfEmpty(const ExportedStub& stub) {
  const auto found = m_entries.find(&stub);
  if (found == m_entries.end()) return;
  const Entry& entry = found->second;
  // openText alone keeps an entry alive. If it were dropped, take could later report that nobody
  // else can read a text of this stub.
  if (entry.runs.empty() && entry.holds.empty() && !entry.openText) m_entries.erase(found);
}

void CallerLedger::noteText(ExportedStub& stub, const PeerIdentity* reader) {
  Entry& entry = entryOf(stub);
  if (reader == nullptr) {
    // Stays set until forget drops the entry, as nothing tells when such a text has arrived.
    entry.openText = true;
    return;
  }
  ++entry.runs[*reader].texts;
  mention(stub, *reader);
}

// Picks the record in three steps: one whose reader is the claimer, then none if some hold is
// unrecorded, then one without a known reader or else the oldest. With holdCountBefore 3 and two
// records, one hold is unrecorded, so a claimer that matches no reader leaves both records in
// place.
void CallerLedger::claimHold(const ExportedStub& stub, Entry& entry, int32_t holdCountBefore,
                             const PeerIdentity* claimer) {
  auto& holds = entry.holds;
  auto pick = holds.end();
  if (claimer != nullptr) {
    pick = std::find_if(holds.begin(), holds.end(),
                        [claimer](const Hold& hold) { return hold.hasReader && hold.reader == *claimer; });
  }
  if (pick == holds.end()) {
    // A reference held by a peer that does not say who it is has no record: when one is
    // left, the claim is taken to be of it.
    const int64_t unrecorded = static_cast<int64_t>(holdCountBefore) - static_cast<int64_t>(holds.size());
    // Computed in signed 64 bits, because more records than holds would wrap around in size_t and
    // look like a large surplus.
    if (unrecorded > 0) return;
    pick = std::find_if(holds.begin(), holds.end(), [](const Hold& hold) { return !hold.hasReader; });
    if (pick == holds.end()) pick = holds.begin();
  }
  if (pick == holds.end()) return;
  // Copied before the erase, which invalidates pick; the record must be gone before
  // unmentionIfGone searches the holds for its runs.
  const Hold claimed = *pick;
  holds.erase(pick);
  if (claimed.hasTaker) unmentionIfGone(stub, entry, claimed.taker);
  if (claimed.hasReader) unmentionIfGone(stub, entry, claimed.reader);
}

void CallerLedger::added(ExportedStub& stub, const PeerIdentity* caller, int32_t holdCountBefore) {
  if (caller == nullptr) {
    // Only the held references need following: the caller's own count is nobody's.
    const auto found = m_entries.find(&stub);
    if (found != m_entries.end() && holdCountBefore > 0) claimHold(stub, found->second, holdCountBefore, nullptr);
    if (found != m_entries.end()) dropIfEmpty(stub);
    return;
  }
  Entry& entry = entryOf(stub);
  Holding& holding = entry.runs[*caller];
  // Counted before the claim, so the caller is still named by the entry when claimHold removes a
  // hold it was to read, and keeps its index line.
  ++holding.references;
  mention(stub, *caller);
  // One call settles either a hold or a text, not both. With one text noted and no hold before,
  // the run ends with one reference and no text; with a hold before, the text count stays at one.
  if (holdCountBefore > 0) {
    claimHold(stub, entry, holdCountBefore, caller);
  } else if (holding.texts > 0) {
    --holding.texts;  // the text on its way to the caller has arrived
  }
}

void CallerLedger::held(ExportedStub& stub, const PeerIdentity* caller, const PeerIdentity* reader) {
  if (caller == nullptr && reader == nullptr) return;  // a hold nobody in particular took
  Entry& entry = entryOf(stub);
  Hold hold;
  if (caller != nullptr) {
    // Either party may be unknown, and both may be the same run; it is one record in each case, so
    // take counts it as one hold.
    hold.hasTaker = true;
    hold.taker = *caller;
    mention(stub, *caller);
  }
  if (reader != nullptr) {
    hold.hasReader = true;
    hold.reader = *reader;
    mention(stub, *reader);
  }
  entry.holds.push_back(std::move(hold));
}

bool CallerLedger::released(ExportedStub& stub, const PeerIdentity& caller) {
  const auto found = m_entries.find(&stub);
  if (found == m_entries.end()) return false;
  Entry& entry = found->second;
  const auto run = entry.runs.find(caller);
  // A run can be listed with texts alone, so being found is not enough to release a reference.
  if (run == entry.runs.end() || run->second.references <= 0) return false;
  // A run whose last reference goes but which still has a text on its way keeps its record, since
  // it may yet add a reference from that text.
  if (--run->second.references == 0 && run->second.texts == 0) {
    entry.runs.erase(run);
    unmentionIfGone(stub, entry, caller);
    dropIfEmpty(stub);
  }
  return true;
}

void CallerLedger::heldGivenBack(ExportedStub& stub, int32_t holdCountBefore, const PeerIdentity* self) {
  const auto found = m_entries.find(&stub);
  if (found == m_entries.end() || holdCountBefore <= 0) return;
  claimHold(stub, found->second, holdCountBefore, self);
  dropIfEmpty(stub);
}

// Needed at the end of a stub's life because the maps are keyed by address: a later stub at the
// same address would otherwise inherit these records.
void CallerLedger::forget(const ExportedStub& stub) {
  const auto found = m_entries.find(&stub);
  if (found == m_entries.end()) return;
  // Moved out first, as the loops below still need the run names after the entry has left the map.
  Entry entry = std::move(found->second);
  m_entries.erase(found);
  // With the entry gone, no run is named by it any more.
  const Entry none;
  for (const auto& run : entry.runs) unmentionIfGone(stub, none, run.first);
  for (const Hold& hold : entry.holds) {
    if (hold.hasTaker) unmentionIfGone(stub, none, hold.taker);
    if (hold.hasReader) unmentionIfGone(stub, none, hold.reader);
  }
}

std::vector<CallerLedger::Taken> CallerLedger::take(const PeerIdentity& run) {
  std::vector<Taken> taken;
  const auto stubs = m_stubsOf.find(run);
  if (stubs == m_stubsOf.end()) return taken;
  // The run's index line is detached before the loop, so the changes that unmentionIfGone makes to
  // m_stubsOf cannot disturb the iteration.
  const std::set<ExportedStub*> named = std::move(stubs->second);
  m_stubsOf.erase(stubs);
  for (ExportedStub* stub : named) {
    const auto found = m_entries.find(stub);
    if (found == m_entries.end()) continue;
    Entry& entry = found->second;
    Taken t;
    t.stub = stub;
    const auto holding = entry.runs.find(run);
    if (holding != entry.runs.end()) {
      t.references = holding->second.references;
      t.texts = holding->second.texts;
      entry.runs.erase(holding);
    }
    std::vector<PeerIdentity> otherParties;
    auto& holds = entry.holds;
    for (auto it = holds.begin(); it != holds.end();) {
      const bool took = it->hasTaker && it->taker == run;
      const bool reads = it->hasReader && it->reader == run;
      if (!took && !reads) {
        ++it;
        continue;
      }
      ++t.holds;
      // The other side of a removed hold is only noted here and checked after the loop, when no
      // removed record can still name it. For a hold taken by A for reader B, taking B reports one
      // hold, and A leaves the index for this stub if nothing else names it.
      if (it->hasTaker && !took) otherParties.push_back(it->taker);
      if (it->hasReader && !reads) otherParties.push_back(it->reader);
      it = holds.erase(it);
    }
    for (const PeerIdentity& other : otherParties) unmentionIfGone(*stub, entry, other);
    const bool textsLeft = std::any_of(entry.runs.begin(), entry.runs.end(),
                                       [](const auto& other) { return other.second.texts > 0; });
    // References of other runs do not matter here, only unread texts and holds. A run with two
    // texts gets true if it was the sole reader, but false once another run has a text, a hold
    // remains or openText is set.
    t.noOtherReader = t.texts > 0 && !entry.openText && !textsLeft && holds.empty();
    // May erase the entry, so entry and holds must not be used after this.
    dropIfEmpty(*stub);
    if (t.references > 0 || t.holds > 0 || t.texts > 0) taken.push_back(t);
  }
  return taken;
}

std::vector<PeerIdentity> CallerLedger::earlierRuns(const PeerIdentity& caller) const {
  std::vector<PeerIdentity> runs;
  // Starts at the key with an empty stamp and walks on while the kernel matches, which relies on
  // the map's order keeping the runs of one kernel side by side.
  const PeerIdentity first{caller.addr, caller.kid, std::string()};
  for (auto it = m_stubsOf.lower_bound(first); it != m_stubsOf.end() && it->first.sameKernel(caller); ++it) {
    if (it->first.sst != caller.sst) runs.push_back(it->first);
  }
  return runs;
}

std::vector<PeerIdentity> CallerLedger::runsOfKernel(const std::string& kid) const {
  std::vector<PeerIdentity> runs;
  // Walks the whole index, as the host address is not given and the runs may be spread over it.
  for (const auto& entry : m_stubsOf) {
    if (entry.first.kid == kid) runs.push_back(entry.first);
  }
  return runs;
}

// An unknown stub or run reads as zero counts, and asking creates no entry.
CallerLedger::Holding CallerLedger::holdingOf(const ExportedStub& stub, const PeerIdentity& run) const {
  const auto found = m_entries.find(&stub);
  if (found == m_entries.end()) return Holding();
  const auto holding = found->second.runs.find(run);
  return holding == found->second.runs.end() ? Holding() : holding->second;
}

size_t CallerLedger::holdsOf(const ExportedStub& stub) const {
  const auto found = m_entries.find(&stub);
  return found == m_entries.end() ? 0 : found->second.holds.size();
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
