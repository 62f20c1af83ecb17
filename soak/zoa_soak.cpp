// zoa_soak: a bounded soak of the bridge across processes. The driver enters a private
// network namespace, starts N worker processes (this program with --worker), each of
// which loads the bridge and calls the others from M threads for T seconds with object
// references in the calls, kills the last worker with SIGKILL every few seconds and
// starts it again (a new start stamp: the others get its new reference text from the
// driver), and at the end has every process drop its references and close its pools,
// then prints the calls, the failures by kind, the latencies and each process's leak
// figures. docs/soak.md says how to run it and read it.
//
//   zoa_soak [--workers N] [--threads M] [--seconds T] [--kill-every S] [--grace G]
//            [--reclaim] [--sample-every P] [--bounds] [--hosts COMMAND [--partition AT:FOR]]
//
// With --hosts every worker runs on a host of its own that COMMAND provides (the mesh,
// tools/mesh.sh): "COMMAND start SLOT PROGRAM ARGS..." runs a worker there (and becomes
// it), "COMMAND cut SLOT" cuts the host off the network and "COMMAND heal SLOT" puts it
// back.
//
// Exit status: 0 when every worker reported and no leak figure is off, 1 otherwise
// (a worker crashed, hung or leaked), 2 bad usage.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "SoakFiles.h"
#include "SoakReport.h"
#include "SoakWorker.h"
#include "support/PrivateNetwork.h"
#include "zoahost/BridgeIdentity.h"
#include "zoahost/ChildProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using zoasoak::FailureCounts;
using zoasoak::LatencyHistogram;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: zoa_soak [options]\n"
    "  --workers N      worker processes, at least 3 (default 4); the last is killed and restarted\n"
    "  --threads M      calling threads in each worker (default 4)\n"
    "  --seconds T      how long the workers call (default 60)\n"
    "  --kill-every S   seconds between two kills of the last worker (default 5; 0: never)\n"
    "  --grace G        seconds the end (drop, close, report) may take after T (default 60)\n"
    "  --bridge PATH    the bridge library (default: the one built with this program)\n"
    "  --reclaim        the bridges reclaim what dead peers held (TbReclaimDeadPeers and\n"
    "                   TbUniqueKernelIds); the survivors must end with nothing held for killed peers\n"
    "  --sample-every P seconds between two samples of what each worker holds and its memory\n"
    "                   (default: a tenth of T, at least 1)\n"
    "  --bounds         the bridges bound their calls and connections (TbCnxnCallTimeoutMs=5000,\n"
    "                   TbServerIdleTimeoutMs=30000, TbServerMaxConnections=2000, TbTcpKeepAliveSec=5;\n"
    "                   a value set in the environment is kept)\n"
    "  --hosts COMMAND  each worker runs on a host of its own: COMMAND start|cut|heal SLOT ...\n"
    "  --partition AT:FOR  with --hosts: the last worker's host is cut off AT s into the calls, for FOR s\n"
    "  --help           this text\n";

struct DriverOptions {
  int workers = 4;
  int threads = 4;
  int seconds = 60;
  int killEvery = 5;
  int grace = 60;
  std::string bridge = ZOA_BRIDGE_LIBRARY;
  bool reclaim = false;
  int sampleEvery = 0;  // 0: a tenth of `seconds`
  bool bounds = false;
  std::string hosts;      // the hosts command; empty: every worker in the driver's namespace
  int partitionAt = -1;   // seconds into the calls; -1: no partition
  int partitionFor = 0;
};

// One "sample" line of a worker (see SoakWorker.h).
struct Sample {
  long seconds = 0;
  int objects = 0;
  long handed = 0;
  int heldByKilled = 0;
  long rssKb = 0;
};

bool readSample(const std::string& line, Sample* sample) {
  return std::sscanf(line.c_str(), "sample t=%ld objects=%d handed=%ld held-by-killed=%d rss-kb=%ld",
                     &sample->seconds, &sample->objects, &sample->handed, &sample->heldByKilled,
                     &sample->rssKb) == 5;
}

[[noreturn]] void usageError(const std::string& why) {
  std::fprintf(stderr, "zoa_soak: %s\n%s", why.c_str(), kUsage);
  std::exit(kExitUsage);
}

int number(const char* text, int minimum, const char* option) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < minimum || value > 1000000) {
    usageError(std::string("bad value '") + text + "' for " + option);
  }
  return static_cast<int>(value);
}

using zoasoak::readFile;
using zoasoak::writeFileAtomically;

// The scratch directory of one run, removed at the end with what the run put there. Not
// tests/support's ScratchDir: after a failed run it stays, with the workers' logs.
class RunDirectory {
 public:
  RunDirectory() {
    // TMPDIR: the mesh keeps every file of its run under a directory of its own.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zoa_soak.XXXXXX";
    if (::mkdtemp(&pattern[0]) != nullptr) m_path = pattern;
  }
  ~RunDirectory() {
    if (m_path.empty() || m_keep) return;
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
    if (error) std::fprintf(stderr, "zoa_soak: cannot remove %s: %s\n", m_path.c_str(), error.message().c_str());
  }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
  const std::string& path() const { return m_path; }
  // Leaves the directory, with the workers' logs, for a look after a failed run.
  void keep() { m_keep = true; }

 private:
  std::string m_path;
  bool m_keep = false;
};

// One worker slot: the running incarnation and the reference text it exported.
struct Slot {
  std::unique_ptr<zoahost::ChildProcess> process;
  int generation = 0;
  std::string reference;
  int kills = 0;
};

class Driver {
 public:
  Driver(const DriverOptions& options, std::string dir, std::string self)
      : m_options(options), m_dir(std::move(dir)), m_self(std::move(self)), m_slots(options.workers) {}

  int run();

 private:
  std::vector<std::string> workerArguments(int slot, int generation) const;
  bool start(int slot);
  void publishPeers();
  // The survivors' samples as a table over time, with what each held for killed runs at
  // most and its memory after the first sample against the last.
  void reportSamples(const std::vector<std::vector<Sample>>& samples);
  void setPhase(const std::string& phase) { writeFileAtomically(m_dir + "/phase", phase); }
  // Runs "hosts WHAT SLOT" to its end; false, with its output printed, when it fails.
  bool hostCommand(const char* what, int slot);
  // The calls that the workers' bridges cut at their deadline, from the transport lines
  // of every incarnation's log.
  int callsCutAtDeadline() const;
  // Writes the moment the workers measure their first answers from (see SoakWorker.h).
  int64_t markEvent();
  // How long after the last event the calls to the worker it touched, and that worker's
  // own calls after a heal, were answered again, from the workers' "recovered" lines.
  void reportRecovery(const std::vector<std::vector<std::string>>& recovered);
  // Waits until every worker has written `line`, at most until the end phases' deadline.
  bool waitForAll(const std::string& line);
  std::chrono::seconds left() const;

  const DriverOptions m_options;
  const std::string m_dir;
  const std::string m_self;
  std::vector<Slot> m_slots;
  Clock::time_point m_deadline;  // of the end phases: T + grace after the start
  const char* m_event = nullptr;   // "heal" or "restart": what happened last to the last worker
  int64_t m_eventDone = 0;         // when it was over (steady milliseconds)
};

bool Driver::hostCommand(const char* what, int slot) {
  zoahost::ChildProcess command(m_options.hosts, {what, std::to_string(slot)});
  const int status = command.started() ? command.wait(std::chrono::seconds(30)) : -1;
  if (status == 0) return true;
  std::printf("\"%s %s %d\" failed (status %d):\n%s\n", m_options.hosts.c_str(), what, slot, status,
              command.output().c_str());
  return false;
}

int Driver::callsCutAtDeadline() const {
  int cuts = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, 7, "worker-") != 0) continue;
    std::istringstream lines(readFile(entry.path().string()));
    std::string line;
    while (std::getline(lines, line)) {
      if (line.find("caught thrift transport exception") != std::string::npos &&
          line.find("errText=call deadline of") != std::string::npos) {
        ++cuts;
      }
    }
  }
  return cuts;
}

int64_t Driver::markEvent() {
  const int64_t at = zoasoak::steadyMilliseconds();
  writeFileAtomically(m_dir + "/event", std::to_string(at));
  return at;
}

std::vector<std::string> Driver::workerArguments(int slot, int generation) const {
  std::vector<std::string> args;
  if (!m_options.hosts.empty()) args = {"start", std::to_string(slot), m_self};
  const std::vector<std::string> own{"--worker",  std::to_string(slot), "--generation", std::to_string(generation),
                                     "--threads", std::to_string(m_options.threads), "--dir", m_dir,
                                     "--bridge",  m_options.bridge, "--sample-every", std::to_string(m_options.sampleEvery)};
  args.insert(args.end(), own.begin(), own.end());
  if (m_options.reclaim) args.push_back("--reclaim");
  if (m_options.bounds) args.push_back("--bounds");
  return args;
}

bool Driver::start(int slot) {
  Slot& s = m_slots[slot];
  s.process = std::make_unique<zoahost::ChildProcess>(
      m_options.hosts.empty() ? m_self : m_options.hosts, workerArguments(slot, s.generation));
  if (!s.process->started() || !s.process->waitForLine("ready", std::chrono::seconds(m_options.grace))) {
    std::printf("worker %d (generation %d) did not start:\n%s\n", slot, s.generation, s.process->output().c_str());
    return false;
  }
  std::istringstream in(readFile(m_dir + "/ref-" + std::to_string(slot) + "-" + std::to_string(s.generation)));
  std::getline(in, s.reference);  // the text may have blanks in it
  return !s.reference.empty();
}

void Driver::publishPeers() {
  std::string text;
  for (size_t i = 0; i < m_slots.size(); ++i) {
    text += std::to_string(i) + " " + std::to_string(m_slots[i].generation) + " " + m_slots[i].reference + "\n";
  }
  writeFileAtomically(m_dir + "/peers", text);
}

std::chrono::seconds Driver::left() const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_deadline - Clock::now());
  return seconds.count() > 0 ? seconds : std::chrono::seconds(0);
}

bool Driver::waitForAll(const std::string& line) {
  bool all = true;
  for (size_t i = 0; i < m_slots.size(); ++i) {
    if (!m_slots[i].process->waitForLine(line, left())) {
      std::printf("worker %zu did not say \"%s\" in time:\n%s\n", i, line.c_str(), m_slots[i].process->output().c_str());
      all = false;
    }
  }
  return all;
}

int Driver::run() {
  setPhase("start");
  for (size_t i = 0; i < m_slots.size(); ++i) {
    if (!start(static_cast<int>(i))) return kExitFailed;
  }
  publishPeers();
  setPhase("run");
  const std::string kills = m_options.killEvery > 0 ? "killed every " + std::to_string(m_options.killEvery) + " s"
                                                    : "never killed";
  std::printf("%d workers x %d threads for %d s, worker %d %s%s\n", m_options.workers, m_options.threads,
              m_options.seconds, m_options.workers - 1, kills.c_str(),
              m_options.reclaim ? ", dead peers' references reclaimed" : "");
  std::fflush(stdout);

  const Clock::time_point begin = Clock::now();
  const Clock::time_point end = begin + std::chrono::seconds(m_options.seconds);
  Slot& victim = m_slots.back();
  const int victimSlot = m_options.workers - 1;
  Clock::time_point nextKill = begin + std::chrono::seconds(m_options.killEvery);
  bool cut = false;
  bool healed = false;
  while (Clock::now() < end) {
    if (m_options.killEvery > 0 && Clock::now() >= nextKill && nextKill < end) {
      victim.process->signal(SIGKILL);
      victim.process.reset();  // reaped
      ++victim.kills;
      ++victim.generation;
      if (!start(victimSlot)) return kExitFailed;
      // Before the new text: no call reaches the new incarnation before the moment.
      m_eventDone = markEvent();
      m_event = "restart";
      publishPeers();
      const auto at = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count();
      std::printf("t=%llds killed worker %d, generation %d serves\n", static_cast<long long>(at), victimSlot,
                  victim.generation);
      std::fflush(stdout);
      nextKill += std::chrono::seconds(m_options.killEvery);
    }
    const long at = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count());
    if (m_options.partitionAt >= 0 && !cut && at >= m_options.partitionAt) {
      if (!hostCommand("cut", victimSlot)) return kExitFailed;
      cut = true;
      std::printf("t=%lds cut worker %d's host off for %d s\n", at, victimSlot, m_options.partitionFor);
      std::fflush(stdout);
    }
    if (cut && !healed && at >= m_options.partitionAt + m_options.partitionFor) {
      // The moment goes out first, and the workers read it within their poll interval,
      // before any packet can pass again.
      markEvent();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (!hostCommand("heal", victimSlot)) return kExitFailed;
      m_eventDone = zoasoak::steadyMilliseconds();
      m_event = "heal";
      healed = true;
      std::printf("t=%lds healed worker %d's host\n", at, victimSlot);
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The end: every process drops its references, then closes its pools, then reports,
  // all within the grace; a worker still running then is killed on the way out.
  m_deadline = Clock::now() + std::chrono::seconds(m_options.grace);
  setPhase("drop");
  bool ok = waitForAll("dropped");
  setPhase("close");
  ok = waitForAll("closed") && ok;
  setPhase("report");
  ok = waitForAll("end of report") && ok;

  LatencyHistogram latency;
  FailureCounts failures;
  FailureCounts refused;
  unsigned long long calls = 0;
  bool leaks = false;
  std::vector<std::vector<Sample>> samples(m_slots.size());
  std::vector<std::vector<std::string>> recovered(m_slots.size());
  const int cuts = callsCutAtDeadline();
  int leftByCutsTotal = 0;
  std::printf("\nper process (figures against the values at its start):\n");
  for (size_t i = 0; i < m_slots.size(); ++i) {
    // A worker that reported ends by itself; one that hangs gets SIGKILL at the deadline.
    const int status = m_slots[i].process->stop(std::max(left(), std::chrono::seconds(1)));
    if (status != 0) {
      std::printf("worker %zu ended with status %d; its output:\n%s\n", i, status,
                  m_slots[i].process->output().c_str());
      ok = false;
    }
    std::istringstream lines(m_slots[i].process->output());
    std::string line;
    bool reported = false;
    while (std::getline(lines, line)) {
      if (latency.mergeLine(line) || failures.mergeLine(line) || refused.mergeLine(line, "refused")) continue;
      if (line.compare(0, 10, "recovered ") == 0) {
        recovered[i].push_back(line);
        continue;
      }
      Sample sample;
      if (readSample(line, &sample)) {
        samples[i].push_back(sample);
        continue;
      }
      if (line.compare(0, 7, "report ") != 0) continue;
      reported = true;
      std::printf("  %s\n", line.c_str());
      unsigned long long c = 0, f = 0, proxies = 0, answered = 0;
      int slot = 0, generation = 0, objects = 0, held = 0, unexplained = 0, descriptors = 0, threads = 0;
      int heldAtClose = 0;
      long long blocks = 0;
      if (std::sscanf(line.c_str(),
                      "report slot=%d generation=%d calls=%llu failures=%llu objects=%d held-by-killed=%d "
                      "unexplained=%d blocks=%lld descriptors=%d threads=%d proxies-to-killed=%llu "
                      "stale-answered=%llu held-at-close=%d",
                      &slot, &generation, &c, &f, &objects, &held, &unexplained, &blocks, &descriptors, &threads,
                      &proxies, &answered, &heldAtClose) != 13) {
        std::printf("    (unreadable report)\n");
        ok = false;
        continue;
      }
      calls += c;
      // The objects left are the stubs that killed processes still hold. Those take no
      // host blocks (the bridge's stubs and the soak's objects are not made with the host
      // allocator), so the blocks must be back where they were all the same.
      // A restarted worker may start with connections of peers' stale proxies open (their
      // old references, refused), so fewer descriptors and threads than at the start are
      // no leak.
      // A call cut at its deadline has run in the peer all the same: a reference text in
      // its reply is never claimed, and a release cut so is never counted, so the object
      // stays held for a live peer (docs/soak.md, "Calls cut at their deadline"). Only with
      // the bounds, and only when the logs show such cuts, is that no leak.
      const int leftByCuts = m_options.bounds && cuts > 0 ? unexplained : 0;
      const bool leaked = unexplained != leftByCuts || objects != held + leftByCuts || descriptors > 0 ||
                          threads > 0 || blocks > 0;
      if (leftByCuts > 0) {
        std::printf("    worker %zu: %d object(s) still held for live peers after calls cut at their deadline\n", i,
                    leftByCuts);
        leftByCutsTotal += leftByCuts;
      }
      if (leaked) {
        std::printf("    LEAK in worker %zu\n", i);
        leaks = true;
      }
      if (answered != 0) {
        std::printf("    worker %zu had %llu call(s) through a restarted peer's old reference answered\n", i, answered);
        ok = false;
      }
      // With reclaim, every killed run was reclaimed by the calls of the run that took its
      // place: once the live workers let go, nothing is left for the dead.
      if (m_options.reclaim && heldAtClose != 0) {
        std::printf("    worker %zu still held %d object(s) for killed runs once the live ones let go\n", i,
                    heldAtClose);
        ok = false;
      }
    }
    if (!reported) {
      std::printf("worker %zu wrote no report:\n%s\n", i, m_slots[i].process->output().c_str());
      ok = false;
    }
  }
  std::printf("\nkills of worker %d: %d (the calls of killed incarnations are not counted)\n", victimSlot,
              victim.kills);
  std::printf("calls completed: %llu\n", calls);
  std::printf("calls per second: %.0f\n", static_cast<double>(calls) / m_options.seconds);
  std::printf("failures: %llu\n", static_cast<unsigned long long>(failures.total()));
  for (const auto& entry : failures.counts()) {
    std::printf("  %8llu  %s\n", static_cast<unsigned long long>(entry.second), entry.first.c_str());
  }
  std::printf("calls through a restarted peer's old reference (each must be refused): %llu\n",
              static_cast<unsigned long long>(refused.total()));
  for (const auto& entry : refused.counts()) {
    std::printf("  %8llu  %s\n", static_cast<unsigned long long>(entry.second), entry.first.c_str());
  }
  std::printf("latency of completed calls: p50 < %.0f us, p99 < %.0f us (%llu timed)\n", latency.quantile(0.50),
              latency.quantile(0.99), static_cast<unsigned long long>(latency.total()));
  if (cuts > 0) {
    std::printf("calls cut at their deadline (transport lines in the logs): %d; objects they left held: %d\n", cuts,
                leftByCutsTotal);
  }
  reportRecovery(recovered);
  reportSamples(samples);
  // A soak in which nothing got through proves nothing.
  const bool passed = ok && !leaks && calls > 0;
  std::printf("%s\n", passed ? "soak passed" : "soak FAILED");
  return passed ? kExitOk : kExitFailed;
}

void Driver::reportRecovery(const std::vector<std::vector<std::string>>& recovered) {
  if (m_event == nullptr) return;
  const int last = static_cast<int>(m_slots.size()) - 1;
  // Per worker, the first answer of each (slot, generation) after the moment.
  auto firstAnswer = [&](size_t worker, int slot, int generation, int64_t* at) {
    for (const std::string& line : recovered[worker]) {
      int s = 0, g = 0;
      long long ms = 0;
      if (std::sscanf(line.c_str(), "recovered %d %d %lld", &s, &g, &ms) == 3 && s == slot && g == generation) {
        *at = ms;
        return true;
      }
    }
    return false;
  };
  auto line = [&](const std::string& what, const std::vector<int64_t>& delays, size_t of) {
    if (delays.empty()) {
      std::printf("%s: never answered again (0 of %zu peers)\n", what.c_str(), of);
      return;
    }
    std::printf("%s: answered again after %lld to %lld ms (%zu of %zu peers)\n", what.c_str(),
                static_cast<long long>(*std::min_element(delays.begin(), delays.end())),
                static_cast<long long>(*std::max_element(delays.begin(), delays.end())), delays.size(), of);
  };
  std::vector<int64_t> toIt;
  std::vector<int64_t> ownCalls;
  for (int i = 0; i < last; ++i) {
    int64_t at = 0;
    if (firstAnswer(static_cast<size_t>(i), last, m_slots[last].generation, &at)) {
      toIt.push_back(std::max<int64_t>(0, at - m_eventDone));
    }
    if (std::strcmp(m_event, "heal") == 0 && firstAnswer(static_cast<size_t>(last), i, m_slots[i].generation, &at)) {
      ownCalls.push_back(std::max<int64_t>(0, at - m_eventDone));
    }
  }
  const std::string whose = "worker " + std::to_string(last);
  line("after the " + std::string(m_event) + ", calls to " + whose, toIt, static_cast<size_t>(last));
  if (std::strcmp(m_event, "heal") == 0) line("after the heal, the calls of " + whose, ownCalls, static_cast<size_t>(last));
}

void Driver::reportSamples(const std::vector<std::vector<Sample>>& samples) {
  // The survivors: every slot but the last, whose incarnations come and go, or all of
  // them when none was killed.
  const size_t survivors = m_slots.back().kills > 0 ? m_slots.size() - 1 : m_slots.size();
  size_t rows = 0;
  for (size_t i = 0; i < survivors; ++i) rows = std::max(rows, samples[i].size());
  if (rows == 0) return;
  std::printf("\nheld for others and memory over time (survivors; held: live objects of the worker that peers\n"
              "hold, killed: of those, held by a killed run; MB resident):\n");
  std::printf("  %6s", "t");
  for (size_t i = 0; i < survivors; ++i) std::printf("  %19s", ("worker " + std::to_string(i)).c_str());
  std::printf("\n  %6s", "");
  for (size_t i = 0; i < survivors; ++i) std::printf("  %5s %6s %5s", "held", "killed", "MB");
  std::printf("\n");
  for (size_t row = 0; row < rows; ++row) {
    long seconds = 0;
    for (size_t i = 0; i < survivors; ++i) {
      if (row < samples[i].size()) seconds = samples[i][row].seconds;
    }
    std::printf("  %5lds", seconds);
    for (size_t i = 0; i < survivors; ++i) {
      if (row >= samples[i].size()) {
        std::printf("  %19s", "-");
        continue;
      }
      const Sample& sample = samples[i][row];
      std::printf("  %5ld %6d %5.1f", sample.handed, sample.heldByKilled, static_cast<double>(sample.rssKb) / 1024.0);
    }
    std::printf("\n");
  }
  // Warm-up: until the first sample; the memory after it against the last.
  for (size_t i = 0; i < survivors; ++i) {
    if (samples[i].size() < 2) continue;
    int mostKilled = 0;
    for (const Sample& sample : samples[i]) mostKilled = std::max(mostKilled, sample.heldByKilled);
    const Sample& first = samples[i].front();
    const Sample& last = samples[i].back();
    std::printf("  worker %zu: held for killed runs at most %d; held for peers %ld at t=%lds; memory %.1f MB at t=%lds, "
                "%.1f MB at t=%lds (%+.1f MB)\n",
                i, mostKilled, last.handed, last.seconds, static_cast<double>(first.rssKb) / 1024.0, first.seconds,
                static_cast<double>(last.rssKb) / 1024.0, last.seconds,
                static_cast<double>(last.rssKb - first.rssKb) / 1024.0);
  }
}

std::string selfPath(const char* argv0) {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return argv0;
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  DriverOptions options;
  zoasoak::WorkerOptions worker;
  bool isWorker = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* option) -> const char* {
      if (i + 1 >= argc) usageError(std::string("option ") + option + " needs a value");
      return argv[++i];
    };
    if (arg == "--help") {
      std::printf("%s", kUsage);
      return kExitOk;
    } else if (arg == "--workers") {
      options.workers = number(value("--workers"), 3, "--workers");
    } else if (arg == "--threads") {
      options.threads = number(value("--threads"), 1, "--threads");
    } else if (arg == "--seconds") {
      options.seconds = number(value("--seconds"), 1, "--seconds");
    } else if (arg == "--kill-every") {
      options.killEvery = number(value("--kill-every"), 0, "--kill-every");
    } else if (arg == "--grace") {
      options.grace = number(value("--grace"), 1, "--grace");
    } else if (arg == "--bridge") {
      options.bridge = value("--bridge");
    } else if (arg == "--reclaim") {
      options.reclaim = true;
    } else if (arg == "--sample-every") {
      options.sampleEvery = number(value("--sample-every"), 1, "--sample-every");
    } else if (arg == "--bounds") {
      options.bounds = true;
    } else if (arg == "--hosts") {
      options.hosts = value("--hosts");
    } else if (arg == "--partition") {
      const std::string window = value("--partition");
      const size_t colon = window.find(':');
      if (colon == std::string::npos) usageError("--partition needs AT:FOR");
      options.partitionAt = number(window.substr(0, colon).c_str(), 0, "--partition");
      options.partitionFor = number(window.substr(colon + 1).c_str(), 1, "--partition");
    } else if (arg == "--worker") {  // the driver's own children
      isWorker = true;
      worker.slot = number(value("--worker"), 0, "--worker");
    } else if (arg == "--generation") {
      worker.generation = number(value("--generation"), 0, "--generation");
    } else if (arg == "--dir") {
      worker.dir = value("--dir");
    } else {
      usageError("unknown argument '" + arg + "'");
    }
  }
  if (isWorker) {
    worker.threads = options.threads;
    worker.bridge = options.bridge;
    worker.reclaim = options.reclaim;
    worker.sampleEvery = options.sampleEvery;
    worker.bounds = options.bounds;
    return zoasoak::runWorker(worker);
  }
  if (options.partitionAt >= 0 && options.hosts.empty()) usageError("--partition needs --hosts");
  // The end phases need every host on the network.
  if (options.partitionAt >= 0 && options.partitionAt + options.partitionFor >= options.seconds) {
    usageError("--partition must heal before --seconds are over");
  }
  if (options.sampleEvery == 0) options.sampleEvery = std::max(1, options.seconds / 10);

  // Before any thread: a user namespace can only be entered single-threaded.
  const std::string netError = zoatest::enterPrivateNetwork(true);
  if (!netError.empty()) {
    std::fprintf(stderr, "zoa_soak: cannot enter a private network namespace: %s\n", netError.c_str());
    return kExitFailed;
  }
  // One identity for every worker, so that their secure servers trust each other.
  std::string error;
  zoahost::BridgeIdentity identity;
  if (!identity.setUp(zoahost::BridgeIdentity::Policy::kThrowaway, "", &error)) {
    std::fprintf(stderr, "zoa_soak: %s\n", error.c_str());
    return kExitFailed;
  }
  RunDirectory dir;
  if (dir.path().empty()) {
    std::fprintf(stderr, "zoa_soak: cannot make a scratch directory\n");
    return kExitFailed;
  }
  Driver driver(options, dir.path(), selfPath(argv[0]));
  const int status = driver.run();
  if (status != kExitOk) {
    dir.keep();
    std::printf("the workers' logs are in %s\n", dir.path().c_str());
  }
  return status;
}
