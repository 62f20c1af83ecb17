/*
 * Answers both reclaim questions from the process's settings at each call and keeps no copy of its
 * own.
 */
#include "Frame/ReclaimSettings.h"

#include "Frame/BridgeSettings.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

bool ReclaimSettings::reclaimDeadPeers() {
  return BridgeSettings::process().value(BridgeSettings::kReclaimDeadPeers) != 0;
}

bool ReclaimSettings::uniqueKernelIds() {
  // The second setting counts only together with the first: with kReclaimDeadPeers at 0 and
  // kUniqueKernelIds at 1 the result is false.
  return reclaimDeadPeers() && BridgeSettings::process().value(BridgeSettings::kUniqueKernelIds) != 0;
}

void ReclaimSettings::setForTesting(bool reclaimDeadPeers, bool uniqueKernelIds) {
  BridgeSettings::process().setForTesting(BridgeSettings::kReclaimDeadPeers, reclaimDeadPeers ? 1 : 0);
  BridgeSettings::process().setForTesting(BridgeSettings::kUniqueKernelIds, uniqueKernelIds ? 1 : 0);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
