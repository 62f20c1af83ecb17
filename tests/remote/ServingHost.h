#pragma once
// One `zoahost serve` child for the remote tests: started with its exports, waited for
// until it is ready, its reference texts read from its output. The child traces the
// entry of every service call it receives and the method of every invocation, so that
// a test sees what reached it. It holds no reference of its own on its exports
// (--no-hold): its texts are the bridge's own, whose stub lives from the first holder's
// addReference to the last holder's release, the counts these tests follow. Stopped
// (SIGKILL) on every path by HostProcess.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/HostProcess.h"

namespace zoatest {

// The child's trace classes: the service handler's entry line per call ("pp") and the
// invoked method's name ("fn").
constexpr const char* kChildTraceClasses = "DEBUG_THRIFTBRIDGE=pp:fn";

class ServingHost {
 public:
  // `args` follow "serve"; every child gets a kernel id of its own unless `kernelId` (a
  // restarted peer keeps its kernel's id) is given.
  explicit ServingHost(std::vector<std::string> args, std::vector<std::string> environment = {},
                       uint32_t kernelId = 0)
      : m_kernelId(kernelId != 0 ? kernelId : nextKernelId()),
        m_process(withKernelId(std::move(args), m_kernelId), withTraces(std::move(environment))) {
    m_ready = m_process.started() && m_process.waitForLine("ready");
    if (!m_ready) return;
    const std::string output = m_process.output();
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = output.substr(start, end - start);
      if (line.find("__Thrift__") != std::string::npos && line.rfind("pid[", 0) != 0) {
        m_references.push_back(line);
      }
    }
  }

  // A sanitizer's report in the child's output fails the test that ran it.
  ~ServingHost() {
    m_process.kill();
    const std::string output = m_process.output();
    if (output.find("Sanitizer") != std::string::npos || output.find("runtime error:") != std::string::npos) {
      ADD_FAILURE() << "the child reported an error:\n" << output;
    }
  }
  ServingHost(const ServingHost&) = delete;
  ServingHost& operator=(const ServingHost&) = delete;

  bool ready() const { return m_ready; }
  uint32_t kernelId() const { return m_kernelId; }
  // The kernel id of the first child; each later one gets the next.
  static constexpr uint32_t kFirstKernelId = 0x100;
  // The reference texts in export order.
  const std::vector<std::string>& references() const { return m_references; }
  std::string reference(size_t i) const { return i < m_references.size() ? m_references[i] : std::string(); }
  HostProcess& process() { return m_process; }
  std::string output() const { return m_process.output(); }

  // Lines the child wrote through its bridge's trace (prefixed with its process id)
  // that begin, after the prefix, with `text`.
  size_t traced(const std::string& text) const { return m_process.countLines(tracePrefix() + text); }
  // The handler's entry lines of one service method ("invoke", "addReference", ...).
  size_t received(const std::string& method) const {
    return m_process.countLines("BridgeServerHandler::" + method + "(");
  }
  bool waitForReceived(const std::string& method, size_t count) {
    return m_process.waitForLines("BridgeServerHandler::" + method + "(", count);
  }

  // SIGTERM, the exit, and the accounts of the stop line (all -1 when it is missing).
  StopAccounts stop(int* status = nullptr) {
    m_process.signal(SIGTERM);
    const int exitStatus = m_process.wait();
    if (status != nullptr) *status = exitStatus;
    return stopAccounts(m_process.output());
  }

 private:
  static uint32_t nextKernelId() {
    static std::atomic<uint32_t> next{kFirstKernelId};
    return next++;
  }
  static std::vector<std::string> withKernelId(std::vector<std::string> args, uint32_t kernelId) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", kernelId);
    args.insert(args.begin(), {"--kernel-id", text, "serve", "--no-hold"});
    return args;
  }
  static std::vector<std::string> withTraces(std::vector<std::string> environment) {
    environment.insert(environment.begin(), kChildTraceClasses);
    return environment;
  }
  std::string tracePrefix() const { return "pid[" + std::to_string(m_pid) + "] "; }

  uint32_t m_kernelId;
  HostProcess m_process;
  pid_t m_pid = m_process.pid();
  bool m_ready = false;
  std::vector<std::string> m_references;
};

}  // namespace zoatest
