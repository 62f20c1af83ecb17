#pragma once
// One process of the soak: loads the bridge, exports its peer object (Soak.IPeer), and
// calls the other processes from a number of threads until the driver says stop, with
// object references in both directions (a fresh counter made by one peer and handed on
// to a third, a fresh listener handed to a peer that calls it back). At the end it drops
// every reference, closes its pools to every peer kernel, and reports its calls, its
// failures by kind, its latencies and its leak figures on standard output.
//
// The driver and the workers talk through a scratch directory: the driver writes the
// reference texts of the current peers into "peers" and the phase into "phase"; a worker
// writes its own reference text into "ref-SLOT-GENERATION" and prints "ready", "dropped",
// "closed" and its report lines (soak/SoakReport.h). While it calls, it prints a line
// every few seconds with what it holds for others and its memory:
//   "sample t=SECONDS objects=N handed=N held-by-killed=N rss-kb=N"
// When the driver writes a moment into "event" (a steady-clock millisecond: a peer healed
// or restarted), the worker notes, per peer slot and generation, its first call answered
// at or after it, and reports each as "recovered SLOT GENERATION MILLISECOND".
#include <cstdint>
#include <string>

namespace zoasoak {

struct WorkerOptions {
  int slot = 0;
  int generation = 0;
  int threads = 4;
  std::string dir;
  std::string bridge;
  // The bridge reclaims what dead peers held (TbReclaimDeadPeers, and TbUniqueKernelIds:
  // every slot has a kernel id of its own, which a restarted worker keeps).
  bool reclaim = false;
  // Seconds between two "sample" lines while the workers call; 0: none.
  int sampleEvery = 0;
  // The bridge bounds its calls and connections (kMeshBounds, where the environment sets
  // no value of its own).
  bool bounds = false;
};

// The bounds settings of --bounds: the call deadline and the keepalive short enough that
// a peer cut off for twenty seconds runs into them, well above a call's time on links of a
// few milliseconds; the idle time-out and the connection cap as a server would have them.
struct BoundSetting {
  const char* name;
  const char* value;
};
constexpr BoundSetting kMeshBounds[] = {
    {"TbCnxnCallTimeoutMs", "5000"},
    {"TbServerIdleTimeoutMs", "30000"},
    {"TbServerMaxConnections", "2000"},
    {"TbTcpKeepAliveSec", "5"},
};

// The steady clock in milliseconds: the same clock in every process of the machine, so the
// driver's moments and the workers' compare.
int64_t steadyMilliseconds();

// The worker's exit status: 0 when it reported, 1 when it could not start.
int runWorker(const WorkerOptions& options);

// The kernel id of the worker in `slot`; a restarted worker keeps its slot's id.
inline uint32_t kernelIdOfSlot(int slot) { return 0x100u + static_cast<uint32_t>(slot); }

// The number naming one incarnation of a slot in the calls (the holder of a reference).
constexpr int32_t kGenerationsPerSlot = 100000;
inline int32_t incarnationOf(int slot, int generation) { return slot * kGenerationsPerSlot + generation; }

}  // namespace zoasoak
