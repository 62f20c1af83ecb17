/*
 * Keeps the process's call, failure and proxy counts in one set of atomics, created on first use
 * and shared by all threads. The count functions add to it where an event happens, and counts()
 * copies it out value by value without stopping them. Failures are kept in arrays indexed by kind,
 * and two translators turn numeric error codes into those kinds first. LiveProxy moves its figure
 * both ways, up on construction and down on destruction.
 */
#include "Frame/BridgeFigures.h"

#include <atomic>

#include "Frame/BridgeErrors.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {
namespace BridgeFigures {

namespace {

// Counters only: no figure orders any other memory, so relaxed increments suffice.
struct Counters {
  std::atomic<uint64_t> callsIn{0};
  std::atomic<uint64_t> callsOut{0};
  std::atomic<uint64_t> raisedIn{0};
  std::atomic<uint64_t> raisedOut{0};
  // The braces matter: they zero the slots, which a default-initialised atomic did not promise
  // before C++20.
  std::array<std::atomic<uint64_t>, kIncomingFailureKinds> failedIn{};
  std::array<std::atomic<uint64_t>, kOutgoingFailureKinds> failedOut{};
  std::atomic<int64_t> proxies{0};
};

// The first caller builds the set; the language makes threads that arrive meanwhile wait until it
// is complete.
Counters& counters() {
  // Never destroyed: connection threads may count while the process exits.
  static Counters* const instance = new Counters();
  return *instance;
}

void bump(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

// The switch has no default, so a compiler can warn when a new kind lacks a name; the last return
// catches a value cast from outside the enum.
const char* nameOf(IncomingFailure kind) {
  switch (kind) {
    case IncomingFailure::kStubNotFound:
      return "stubNotFound";
    case IncomingFailure::kStubNotRemoved:
      return "stubNotRemoved";
    case IncomingFailure::kInvokeSystemException:
      return "invokeSystemException";
    case IncomingFailure::kInvokeUnknownException:
      return "invokeUnknownException";
    case IncomingFailure::kRefusedMessage:
      return "refusedMessage";
    case IncomingFailure::kConnectionClosed:
      return "connectionClosed";
  }
  return "unknown";
}

const char* nameOf(OutgoingFailure kind) {
  switch (kind) {
    case OutgoingFailure::kTransport:
      return "transport";
    case OutgoingFailure::kBridgeDisabled:
      return "bridgeDisabled";
    case OutgoingFailure::kCouldNotConnect:
      return "couldNotConnect";
    case OutgoingFailure::kRefusedByPeer:
      return "refusedByPeer";
    case OutgoingFailure::kUnknown:
      return "unknown";
  }
  return "unknown";
}

Counts counts() {
  const Counters& c = counters();
  Counts read;
  read.callsIn = c.callsIn.load(std::memory_order_relaxed);
  read.callsOut = c.callsOut.load(std::memory_order_relaxed);
  read.raisedIn = c.raisedIn.load(std::memory_order_relaxed);
  read.raisedOut = c.raisedOut.load(std::memory_order_relaxed);
  for (size_t i = 0; i < kIncomingFailureKinds; ++i) read.failedIn[i] = c.failedIn[i].load(std::memory_order_relaxed);
  for (size_t i = 0; i < kOutgoingFailureKinds; ++i) read.failedOut[i] = c.failedOut[i].load(std::memory_order_relaxed);
  read.proxies = c.proxies.load(std::memory_order_relaxed);
  return read;
}

void countCallIn() { bump(counters().callsIn); }
void countCallOut() { bump(counters().callsOut); }
void countRaisedIn() { bump(counters().raisedIn); }
void countRaisedOut() { bump(counters().raisedOut); }
// The enumerator's value is the array index, so the kinds must stay numbered from 0 without gaps
// and kIncomingFailureKinds must grow with them.
void countFailedIn(IncomingFailure kind) { bump(counters().failedIn[static_cast<size_t>(kind)]); }
void countFailedOut(OutgoingFailure kind) { bump(counters().failedOut[static_cast<size_t>(kind)]); }

// Expects the code without kBridgeError: 2001 counts as kStubNotFound, while 2026002001 would
// match no case. 2005 (kSurplusRelease) also ends in the default and leaves the figures unchanged.
void countSentToPeer(int32_t code) {
  namespace Peer = BridgeErrors::Peer;
  switch (code) {
    case Peer::kStubNotFound:
      return countFailedIn(IncomingFailure::kStubNotFound);
    case Peer::kStubNotRemoved:
      return countFailedIn(IncomingFailure::kStubNotRemoved);
    case Peer::kInvokeSystemException:
      return countFailedIn(IncomingFailure::kInvokeSystemException);
    case Peer::kInvokeUnknownException:
      return countFailedIn(IncomingFailure::kInvokeUnknownException);
    default:
      return;
  }
}

// Unlike countSentToPeer, this compares codes with the base included: 2026001002 counts as
// kCouldNotConnect and 2026002003 as kRefusedByPeer. It never yields kTransport or kUnknown, which
// have to be counted through the enum overload.
void countFailedOut(int32_t errorCode) {
  if (errorCode == BridgeErrors::Pool::kBridgeDisabled) return countFailedOut(OutgoingFailure::kBridgeDisabled);
  if (errorCode == BridgeErrors::Pool::kCouldNotConnect) return countFailedOut(OutgoingFailure::kCouldNotConnect);
  countFailedOut(OutgoingFailure::kRefusedByPeer);
}

LiveProxy::LiveProxy() { counters().proxies.fetch_add(1, std::memory_order_relaxed); }
LiveProxy::~LiveProxy() { counters().proxies.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace BridgeFigures
}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
