#pragma once
// The figures that show whether the test process kept anything of a fault behind: the
// bridge's live proxies and stubs (objectCount), the host allocator's live blocks, the
// open descriptors and the threads, taken at one moment.
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "ZOA/HostMemory.h"
#include "remote/RemoteBridge.h"

namespace zoatest {

struct ProcessFigures {
  int64_t objects = 0;
  int64_t blocks = 0;
  int64_t descriptors = 0;
  int64_t threads = 0;

  static ProcessFigures now(const RemoteBridge& bridge) {
    ProcessFigures f;
    f.objects = bridge.objectCount();
    f.blocks = ZOA::Memory::liveBlocks();
    f.descriptors = entries("/proc/self/fd") - 1;  // the one that reads the directory
    f.threads = entries("/proc/self/task");
    return f;
  }

  // Waits until the figures are `start` again: a release another process sends back, a
  // socket the pool closes on another thread may still be on its way. The limit guards
  // against a leak, it is no timing assertion. The figures last seen go to *last.
  static bool waitFor(const RemoteBridge& bridge, const ProcessFigures& start, ProcessFigures* last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      *last = now(bridge);
      if (*last == start) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  bool operator==(const ProcessFigures& o) const {
    return objects == o.objects && blocks == o.blocks && descriptors == o.descriptors && threads == o.threads;
  }

  // The difference to `start`, as the fault table shows it.
  std::string since(const ProcessFigures& start) const {
    return "objects " + signedText(objects - start.objects) + ", host blocks " + signedText(blocks - start.blocks) +
           ", descriptors " + signedText(descriptors - start.descriptors) + ", threads " +
           signedText(threads - start.threads);
  }

 private:
  static std::string signedText(int64_t n) { return (n >= 0 ? "+" : "") + std::to_string(n); }
  static int64_t entries(const char* directory) {
    DIR* dir = ::opendir(directory);
    if (dir == nullptr) return -1;
    int64_t n = 0;
    while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
    ::closedir(dir);
    return n;
  }
};

}  // namespace zoatest
