#pragma once
// The two opt-in settings that reclaim what dead peers held (docs/architecture.md,
// "Reference counts across processes"):
//   "TbReclaimDeadPeers"  1: this bridge says who it is in its requests, counts per
//                         stub the references each caller run holds, releases what the
//                         runs of a kernel held when the host reports that kernel gone
//                         (kernel event 3), and refuses a caller's release beyond what it
//                         holds. Empty or 0: none of this, the wire as without it.
//   "TbUniqueKernelIds"   1 (with TbReclaimDeadPeers): kernel ids are unique per live
//                         process on a host in this deployment, so a request from a
//                         known host address and kernel id with another start stamp
//                         reclaims what the earlier run held. Empty or 0: no such
//                         conclusion is drawn.
// Both are read with the bridge's other settings when the library is loaded
// (Frame/BridgeSettings, a switch each: empty or 0 off, 1 on, any other text off with a
// note: "*** ThriftRpcBridge: TbReclaimDeadPeers=\"...\" is not 0 or 1: ...").
// Thread-safe: reads the process's settings, which are fixed at load.

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ReclaimSettings {
 public:
  static bool reclaimDeadPeers();
  // False whenever reclaimDeadPeers is.
  static bool uniqueKernelIds();

  // Test seam: both values from now on, in place of the configuration's.
  static void setForTesting(bool reclaimDeadPeers, bool uniqueKernelIds);

  ReclaimSettings() = delete;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
