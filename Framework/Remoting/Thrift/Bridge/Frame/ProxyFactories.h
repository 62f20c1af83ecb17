#pragma once
// The four entry points that initialisation publishes in the host's descriptor. The
// factories take no lock of their own and only read the bridge data record; each call
// writes the descriptor's errorCode and errorText through its locked setError, and the
// caller reads the pair right after through its locked error().
#include <cstdint>

#include "Frame/FiguresLine.h"
#include "ZOA/Framework/Bridges/BridgeDescriptor.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

// A reference holder for a local object made callable from other processes, or null.
ZOAReferenceHolder* getLangProxy(Bridges::BridgeDescriptor* descriptor, uint64_t uuidFirst,
                                 uint64_t uuidSecond, int32_t version, ZOABinaryObject* object);
// A local object for a remote object's reference text, or null.
ZOABinaryObject* getZOABinProxy(Bridges::BridgeDescriptor* descriptor, uint64_t uuidFirst,
                                uint64_t uuidSecond, int32_t version,
                                ZOAReferenceHolder* reference);
// Stops the servers, releases the message-table manager and frees the bridge data record.
void cleanup(Bridges::BridgeDescriptor* descriptor);
// The host's lifecycle events (BridgeEvent::code) that kernelEvent acts on; any other
// code is not the bridge's business.
namespace KernelEvent {
// Every later outgoing call fails with "bridge is disabled".
constexpr int32_t kDisable = 0;
// The servers stop (the registry stays).
constexpr int32_t kStopServers = 1;
// As kDisable, and the message-table manager is released.
constexpr int32_t kDisableAndDropTables = 2;
// The pooled connections to the kernel of BridgeEvent::kernelId close; with
// TbReclaimDeadPeers what that kernel's runs held here is released too.
constexpr int32_t kKernelGone = 3;
// The figures line is written through the trace sink, whatever the trace classes are
// (Frame/FiguresLine.h); nothing else changes.
constexpr int32_t kWriteFigures = FiguresLine::kFiguresEvent;
}  // namespace KernelEvent

// Gathers the bridge's figures now, without stopping service (each table and the pool
// are read under their own locks, the counters as they stand), and writes the figures
// line through the trace sink.
void writeFiguresLine();

// The host's lifecycle events; always 0.
int32_t kernelEvent(void* unused, Bridges::BridgeEvent* event);

// Writes a factory's failed result into the descriptor: Factory::kNoTypeCode as a missing
// type code (Descriptor::kTypeCodeMissing), Factory::kNotMade as the factory's own
// creation failure (creationCode, creationText), anything else as
// Descriptor::kUnknownResult with the result plus kUnknownResultOffset (the codes in
// Frame/BridgeErrors.h). Exposed for tests.
void reportFactoryFailure(Bridges::BridgeDescriptor* descriptor, int32_t result,
                          int32_t creationCode, const char* creationText, uint64_t uuidFirst,
                          uint64_t uuidSecond);

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
