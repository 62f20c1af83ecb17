#pragma once
// The accounts that show that the object references of a test were all given back: the
// test process's live proxies and stubs (the bridge's objectCount) and host blocks,
// taken when a test starts, and a child's stop line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "ZOA/HostMemory.h"
#include "remote/RemoteBridge.h"
#include "remote/ServingHost.h"
#include "support/HostProcess.h"

namespace zoatest {

class TestProcessAccounts {
 public:
  explicit TestProcessAccounts(const RemoteBridge& bridge)
      : m_bridge(bridge), m_objects(bridge.objectCount()), m_blocks(ZOA::Memory::liveBlocks()) {}

  // Proxies and stubs, and host blocks, beyond those at the start.
  int32_t extraObjects() const { return m_bridge.objectCount() - m_objects; }
  int64_t extraBlocks() const { return ZOA::Memory::liveBlocks() - m_blocks; }

  // Waits until the extra objects are `extra`: a release that another process sends
  // back here may still be on its way when the call that caused it has returned. The
  // limit is a guard against a lost release, not a timing assertion.
  bool waitForExtraObjects(int32_t extra) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (extraObjects() != extra) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  const RemoteBridge& m_bridge;
  const int32_t m_objects;
  const int64_t m_blocks;
};

// Stops the child and expects its bridge's objects and host blocks back where they were
// before its exports: every reference it took or handed out was given back.
inline void expectBalancedStop(ServingHost& host, const std::string& name) {
  const StopAccounts stopped = host.stop();
  ASSERT_GE(stopped.objectCount, 0) << name << " wrote no stop line:\n" << host.output();
  EXPECT_EQ(stopped.objectCountBefore, stopped.objectCount) << name << "\n" << host.output();
  EXPECT_EQ(stopped.liveBlocksBefore, stopped.liveBlocks) << name << "\n" << host.output();
}

// The complete lines of `output` that contain `text` anywhere.
inline size_t linesContaining(const std::string& output, const std::string& text) {
  size_t count = 0;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    if (output.substr(start, end - start).find(text) != std::string::npos) ++count;
  }
  return count;
}

// The trace line of a child's server for an invocation of `method` on any object.
inline std::string invokedLine(const std::string& method) { return ")->" + method + "(...)"; }

}  // namespace zoatest
