#include "SoakWorker.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SoakFiles.h"
#include "SoakReport.h"
#include "zoahost/BridgeLibrary.h"
#include "ZOA/Component/LocalObjectBuilder.h"
#include "ZOA/Component/ObjectRef.h"
#include "ZOA/HostMemory.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/ZOABinary.h"
#include "ZOA/ZOAException_20.h"
#include "ZOA/ZOAValues.h"

namespace zoasoak {

namespace {

using ZOA::Component::CallFrame;
using ZOA::Component::ObjectRef;
using Clock = std::chrono::steady_clock;

// The soak's own interfaces. Every call that hands a reference on names the process
// that will hold it (an incarnation number), so that the owner of the object knows,
// at the end, whether a killed process still holds it.
const char kSoakTypes[] = R"(<types>
  <interface name="Soak.ICounter">
    <method name="touch" returns="Int32">
      <param name="holder" type="Int32"/>
    </method>
  </interface>
  <interface name="Soak.IListener">
    <method name="notify" returns="Int32">
      <param name="caller" type="Int32"/>
    </method>
  </interface>
  <interface name="Soak.IPeer">
    <method name="ping" returns="Int32">
      <param name="value" type="Int32"/>
    </method>
    <method name="make" returns="Soak.ICounter">
      <param name="holder" type="Int32"/>
    </method>
    <method name="pass" returns="Int32">
      <param name="counter" type="Soak.ICounter"/>
    </method>
    <method name="subscribe" returns="Int32">
      <param name="listener" type="Soak.IListener"/>
    </method>
  </interface>
</types>)";

constexpr const char* kPeerInterface = "Soak.IPeer";
constexpr const char* kCounterInterface = "Soak.ICounter";
constexpr const char* kListenerInterface = "Soak.IListener";

// Method indexes, in the order above.
constexpr int32_t kTouch = 0;
constexpr int32_t kNotify = 0;
constexpr int32_t kPing = 0;
constexpr int32_t kMake = 1;
constexpr int32_t kPass = 2;
constexpr int32_t kSubscribe = 3;

// Kernel event that closes the pooled connections to one kernel.
constexpr int32_t kCloseConnectionsToKernel = 3;

// Guards against a lost release or a stuck connection thread at the end, not measures.
constexpr auto kSettleLimit = std::chrono::seconds(20);
// A caller thread pauses this long after a failed round, so that a dead peer does not
// turn the soak into a loop of refused connects.
constexpr auto kPauseAfterFailure = std::chrono::milliseconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(20);

int countEntries(const char* path) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}
// The directory's own descriptor is open while it is counted: the same at every count.
int openDescriptors() { return countEntries("/proc/self/fd"); }
int threadsNow() { return countEntries("/proc/self/task"); }

// The process's resident memory in KiB (the second field of /proc/self/statm, in pages).
long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  if (!(statm >> size >> resident)) return -1;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

using zoasoak::readFile;
using zoasoak::writeFileAtomically;

// The local objects this process made for its peers (counters and listeners), each with
// the incarnations that were told to hold it. An object leaves when its last reference
// goes, with the stub that a peer's proxy kept alive.
class HandedObjects {
 public:
  // The holder of the exported peer object: every process that read its text.
  static constexpr int32_t kEveryPeer = -1;

  uint64_t add(int32_t holder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t id = m_next++;
    m_holders[id].insert(holder);
    return id;
  }
  void note(uint64_t id, int32_t holder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_holders.find(id);
    if (it != m_holders.end()) it->second.insert(holder);
  }
  void remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holders.erase(id);
  }
  // The live objects (each kept by the stub a peer's proxy holds, or by a call on it).
  size_t size() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_holders.size();
  }
  // The live objects, split by whether a killed incarnation was among their holders
  // (kEveryPeer: any incarnation of another slot than `self`, unless everyPeerCounts is
  // false: while the workers call, the exported object is held by the live ones too).
  void split(const std::map<int, int>& currentGeneration, int self, int* heldByKilled, int* otherwise,
             bool everyPeerCounts = true) {
    std::lock_guard<std::mutex> lock(m_mutex);
    *heldByKilled = 0;
    *otherwise = 0;
    for (const auto& entry : m_holders) {
      bool killed = false;
      for (int32_t holder : entry.second) {
        if (holder == kEveryPeer) {
          if (!everyPeerCounts) continue;
          for (const auto& slot : currentGeneration) {
            if (slot.first != self && slot.second > 0) killed = true;
          }
          continue;
        }
        const auto current = currentGeneration.find(holder / kGenerationsPerSlot);
        if (current != currentGeneration.end() && holder % kGenerationsPerSlot < current->second) killed = true;
      }
      ++(killed ? *heldByKilled : *otherwise);
    }
  }

 private:
  std::mutex m_mutex;
  uint64_t m_next = 1;                               // guarded by m_mutex
  std::map<uint64_t, std::set<int32_t>> m_holders;   // guarded by m_mutex
};

// Removes its object from HandedObjects when the object's methods (which hold it) go.
struct HandedToken {
  HandedToken(HandedObjects* handed, int32_t holder) : objects(handed), id(handed->add(holder)) {}
  ~HandedToken() { objects->remove(id); }
  HandedToken(const HandedToken&) = delete;
  HandedToken& operator=(const HandedToken&) = delete;

  HandedObjects* const objects;
  const uint64_t id;
};

// One peer as the driver published it.
struct Peer {
  int generation = -1;
  std::string reference;
};

class Worker {
 public:
  Worker(const WorkerOptions& options, FILE* protocol)
      : m_options(options), m_self(incarnationOf(options.slot, options.generation)), m_protocol(protocol) {}

  int run();

 private:
  // One call's exception record, emptied when it goes.
  struct Exception {
    ZOAExceptionRecord record{};
    ~Exception() { ZOA::Values::clearException(record); }
    bool raised() const { return ZOA::Values::isRaised(record); }
    std::string kind(const char* call) const {
      return std::string(call) + ": " + (record.typeCode ? record.typeCode->getName() : "(no class)") + " \"" +
             ZOA::Values::getString(record.text) + "\"";
    }
  };

  // What one caller thread keeps: its proxies of the peers' objects, by slot, and its
  // figures.
  struct Caller {
    std::map<int, std::pair<int, ObjectRef>> peers;  // slot -> (generation, proxy)
    LatencyHistogram latency;
    FailureCounts failures;
    uint64_t calls = 0;
    uint64_t proxiesToKilled = 0;  // proxies dropped because their peer was restarted
    FailureCounts refused;         // calls through such a proxy, before it is dropped
    uint64_t staleAnswered = 0;    // of those, calls that a restarted peer answered
  };

  ObjectRef makeCounter(int32_t holder);
  ObjectRef makeListener(int32_t holder);
  ObjectRef makePeerObject();
  std::map<int, Peer> peersNow();
  void readPeers();
  std::string phaseNow() const { return readFile(m_options.dir + "/phase"); }
  ObjectRef peerProxy(Caller& caller, int slot, const Peer& peer);
  bool timedCall(Caller& caller, const char* name, const ObjectRef& target, int32_t method, void** args,
                 void* result);
  bool round(Caller& caller, std::mt19937& random);
  void callerLoop(Caller* caller, unsigned seed);
  void waitForPhase(const std::string& phase);
  // The generation of every slot as the driver last published it.
  std::map<int, int> currentGenerations();
  // One "sample" line (see SoakWorker.h), `seconds` into the calls.
  void sample(long seconds, int32_t objectsAtStart);
  // Reads the driver's "event" moment; a new one starts the notes of first answers afresh.
  void readEvent();
  // A call to `slot`'s incarnation `generation` was answered just now.
  void noteAnswered(int slot, int generation);

  const WorkerOptions m_options;
  const int32_t m_self;
  FILE* const m_protocol;  // the lines the driver reads
  zoahost::BridgeLibrary m_bridge;
  HandedObjects m_handed;
  std::mutex m_proxyMutex;  // the bridge's factories report through one shared pair
  std::mutex m_peersMutex;
  std::map<int, Peer> m_peers;  // guarded by m_peersMutex
  std::mutex m_recoveryMutex;
  int64_t m_eventAt = 0;  // guarded by m_recoveryMutex; 0: no event yet
  // (slot, generation) -> the first answer at or after m_eventAt; guarded by m_recoveryMutex
  std::map<std::pair<int, int>, int64_t> m_firstAnswered;
  std::atomic<bool> m_running{true};
};

ObjectRef Worker::makeCounter(int32_t holder) {
  auto token = std::make_shared<HandedToken>(&m_handed, holder);
  auto touches = std::make_shared<std::atomic<int32_t>>(0);
  return ZOA::Component::LocalObjectBuilder("SoakCounter:1.0")
      .implement(ZOA::getCachedTypeCode_20_0(kCounterInterface, false))
      .on("touch",
          [token, touches](CallFrame& f) {
            token->objects->note(token->id, f.in<int32_t>(0));
            f.ret<int32_t>() = ++*touches;
          })
      .build();
}

ObjectRef Worker::makeListener(int32_t holder) {
  auto token = std::make_shared<HandedToken>(&m_handed, holder);
  return ZOA::Component::LocalObjectBuilder("SoakListener:1.0")
      .implement(ZOA::getCachedTypeCode_20_0(kListenerInterface, false))
      .on("notify",
          [token](CallFrame& f) {
            token->objects->note(token->id, f.in<int32_t>(0));
            f.ret<int32_t>() = 1;
          })
      .build();
}

// ping answers at once; make hands out a fresh counter; pass calls the counter it was
// handed (an object of a third process) and subscribe calls the listener back, both
// during the call, and raise what those calls raised.
ObjectRef Worker::makePeerObject() {
  ZOA::ZOATypeCode_20_0* failed = ZOA::getTC_ZOA_ZOASystemException_20_0();
  const int32_t self = m_self;
  auto token = std::make_shared<HandedToken>(&m_handed, HandedObjects::kEveryPeer);
  return ZOA::Component::LocalObjectBuilder("SoakPeer:1.0")
      .implement(ZOA::getCachedTypeCode_20_0(kPeerInterface, false))
      .on("ping", [token](CallFrame& f) { f.ret<int32_t>() = f.in<int32_t>(0) + 1; })
      .on("make", [this](CallFrame& f) { f.ret<ZOABinaryObject*>() = makeCounter(f.in<int32_t>(0)).detach(); })
      .on("pass",
          [failed, self](CallFrame& f) {
            ObjectRef counter = ObjectRef::retain(f.in<ZOABinaryObject*>(0));
            if (!counter) return;
            int32_t holder = self;
            void* args[] = {&holder};
            int32_t touches = 0;
            Exception exception;
            counter.invoke(kTouch, args, &touches, &exception.record);
            if (exception.raised()) {
              f.raise(failed, exception.kind("touch"));
              return;
            }
            f.ret<int32_t>() = touches;
          })
      .on("subscribe",
          [failed, self](CallFrame& f) {
            ObjectRef listener = ObjectRef::retain(f.in<ZOABinaryObject*>(0));
            if (!listener) return;
            int32_t caller = self;
            void* args[] = {&caller};
            int32_t heard = 0;
            Exception exception;
            listener.invoke(kNotify, args, &heard, &exception.record);
            if (exception.raised()) {
              f.raise(failed, exception.kind("notify"));
              return;
            }
            f.ret<int32_t>() = heard;
          })
      .build();
}

std::map<int, Peer> Worker::peersNow() {
  std::lock_guard<std::mutex> lock(m_peersMutex);
  return m_peers;
}

// The peers file: one line "SLOT GENERATION REFERENCE_TEXT" per process.
void Worker::readPeers() {
  std::istringstream in(readFile(m_options.dir + "/peers"));
  std::map<int, Peer> peers;
  int slot = 0;
  Peer peer;
  while (in >> slot >> peer.generation && in.get() == ' ' && std::getline(in, peer.reference)) peers[slot] = peer;
  std::lock_guard<std::mutex> lock(m_peersMutex);
  if (!peers.empty()) m_peers = peers;
}

ObjectRef Worker::peerProxy(Caller& caller, int slot, const Peer& peer) {
  auto it = caller.peers.find(slot);
  if (it != caller.peers.end() && it->second.first == peer.generation) return it->second.second;
  if (it != caller.peers.end()) {
    // One last call through the old reference: the restarted peer (or nobody) must
    // refuse it, never answer it.
    int32_t value = 1;
    int32_t answer = 0;
    void* args[] = {&value};
    Exception exception;
    it->second.second.invoke(kPing, args, &answer, &exception.record);
    if (exception.raised()) {
      caller.refused.add(exception.kind("ping"));
    } else {
      ++caller.staleAnswered;
    }
    ++caller.proxiesToKilled;
    caller.peers.erase(it);  // its release goes to a process that is gone
  }
  std::string error;
  ObjectRef proxy;
  {
    std::lock_guard<std::mutex> lock(m_proxyMutex);
    proxy = m_bridge.proxy(kPeerInterface, peer.reference, &error);
  }
  if (!proxy) {
    caller.failures.add("proxy: " + error);
    return proxy;
  }
  caller.peers[slot] = std::make_pair(peer.generation, proxy);
  return proxy;
}

bool Worker::timedCall(Caller& caller, const char* name, const ObjectRef& target, int32_t method, void** args,
                       void* result) {
  Exception exception;
  const Clock::time_point start = Clock::now();
  target.invoke(method, args, result, &exception.record);
  const double microseconds = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (exception.raised()) {
    caller.failures.add(exception.kind(name));
    return false;
  }
  ++caller.calls;
  caller.latency.add(microseconds);
  return true;
}

// One round: a plain call to B, a counter made by B and handed on to C (which calls it
// during the call), and a listener of this process handed to B (which calls it back).
bool Worker::round(Caller& caller, std::mt19937& random) {
  const std::map<int, Peer> peers = peersNow();
  std::vector<int> others;
  for (const auto& entry : peers) {
    if (entry.first != m_options.slot) others.push_back(entry.first);
  }
  if (others.size() < 2) return false;
  std::shuffle(others.begin(), others.end(), random);
  const int b = others[0];
  const int c = others[1];
  const ObjectRef peerB = peerProxy(caller, b, peers.at(b));
  const ObjectRef peerC = peerProxy(caller, c, peers.at(c));
  if (!peerB || !peerC) return false;
  const int32_t holderB = incarnationOf(b, peers.at(b).generation);
  const int32_t holderC = incarnationOf(c, peers.at(c).generation);

  int32_t value = static_cast<int32_t>(random() & 0xffff);
  int32_t answer = 0;
  void* pingArgs[] = {&value};
  if (!timedCall(caller, "ping", peerB, kPing, pingArgs, &answer)) return false;
  if (answer != value + 1) caller.failures.add("ping: wrong answer");
  noteAnswered(b, peers.at(b).generation);

  ZOABinaryObject* made = nullptr;
  int32_t holder = m_self;
  void* makeArgs[] = {&holder};
  if (!timedCall(caller, "make", peerB, kMake, makeArgs, &made)) return false;
  const ObjectRef counter = ObjectRef::adopt(made);
  if (!counter) {
    caller.failures.add("make: no counter");
    return false;
  }
  // The counter is told who will hold it next before it is handed on.
  int32_t next = holderC;
  void* touchArgs[] = {&next};
  int32_t touches = 0;
  if (!timedCall(caller, "touch", counter, kTouch, touchArgs, &touches)) return false;
  ZOABinaryObject* handed = counter.get();
  void* passArgs[] = {&handed};
  if (!timedCall(caller, "pass", peerC, kPass, passArgs, &touches)) return false;
  noteAnswered(c, peers.at(c).generation);

  const ObjectRef listener = makeListener(holderB);
  ZOABinaryObject* subscriber = listener.get();
  void* subscribeArgs[] = {&subscriber};
  int32_t heard = 0;
  if (!timedCall(caller, "subscribe", peerB, kSubscribe, subscribeArgs, &heard)) return false;
  if (heard != 1) caller.failures.add("subscribe: the listener was not called back");
  return true;
}

void Worker::callerLoop(Caller* caller, unsigned seed) {
  std::mt19937 random(seed);
  while (m_running.load()) {
    if (!round(*caller, random)) std::this_thread::sleep_for(kPauseAfterFailure);
  }
}

std::map<int, int> Worker::currentGenerations() {
  std::map<int, int> generations;
  for (const auto& entry : peersNow()) generations[entry.first] = entry.second.generation;
  return generations;
}

void Worker::sample(long seconds, int32_t objectsAtStart) {
  int heldByKilled = 0;
  int otherwise = 0;
  m_handed.split(currentGenerations(), m_options.slot, &heldByKilled, &otherwise, false);
  std::fprintf(m_protocol, "sample t=%ld objects=%d handed=%zu held-by-killed=%d rss-kb=%ld\n", seconds,
               m_bridge.objectCount() - objectsAtStart, m_handed.size(), heldByKilled, residentKb());
  std::fflush(m_protocol);
}

void Worker::readEvent() {
  const int64_t at = std::strtoll(readFile(m_options.dir + "/event").c_str(), nullptr, 10);
  std::lock_guard<std::mutex> lock(m_recoveryMutex);
  if (at == m_eventAt) return;
  m_eventAt = at;
  m_firstAnswered.clear();
}

void Worker::noteAnswered(int slot, int generation) {
  const int64_t now = steadyMilliseconds();
  std::lock_guard<std::mutex> lock(m_recoveryMutex);
  if (m_eventAt == 0 || now < m_eventAt) return;
  m_firstAnswered.emplace(std::make_pair(slot, generation), now);
}

void Worker::waitForPhase(const std::string& phase) {
  while (phaseNow() != phase) {
    readPeers();
    std::this_thread::sleep_for(kPollInterval);
  }
  readPeers();
}

int Worker::run() {
  try {
    ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(kSoakTypes, true, nullptr);
  } catch (const ZOA::ZOAException_20& e) {
    std::fprintf(m_protocol, "worker: cannot load the soak's types: %s\n", e.getText().c_str());
    return 1;
  }
  std::string error;
  const uint32_t kernelId = kernelIdOfSlot(m_options.slot);
  if (m_options.reclaim) {
    // Read by the bridge at its first use of them; the soak's kernel ids are unique per
    // live process (one per slot), so a restarted worker's calls reclaim its earlier run.
    ::setenv("TbReclaimDeadPeers", "1", 1);
    ::setenv("TbUniqueKernelIds", "1", 1);
  }
  if (m_options.bounds) {
    for (const BoundSetting& setting : kMeshBounds) ::setenv(setting.name, setting.value, 0);
  }
  // With proxy optimisation a counter handed on reaches the third process as the
  // owner's own reference, so that the third process calls the owner directly.
  m_bridge.setProxyOptimization(true);
  if (!m_bridge.start(m_options.bridge, kernelId, &error)) {
    std::fprintf(m_protocol, "worker: %s\n", error.c_str());
    return 1;
  }
  // The start values come before the export: the peer object's stub leaves when the
  // last peer's proxy of it has gone (its text carries no count), and stays, with the
  // object, while a killed peer holds it.
  const int32_t objectsAtStart = m_bridge.objectCount();
  const int64_t blocksAtStart = ZOA::Memory::liveBlocks();
  const int descriptorsAtStart = openDescriptors();
  const int threadsAtStart = threadsNow();
  std::string reference;
  {
    ObjectRef peerObject = makePeerObject();
    if (!m_bridge.exportObject(kPeerInterface, peerObject.get(), &reference, &error)) {
      std::fprintf(m_protocol, "worker: %s\n", error.c_str());
      return 1;
    }
  }  // from here on only its stub holds it
  writeFileAtomically(m_options.dir + "/ref-" + std::to_string(m_options.slot) + "-" +
                          std::to_string(m_options.generation),
                      reference + "\n");
  std::fprintf(m_protocol, "ready\n");
  std::fflush(m_protocol);

  waitForPhase("run");
  std::vector<std::unique_ptr<Caller>> callers;
  std::vector<std::thread> threads;
  for (int i = 0; i < m_options.threads; ++i) callers.push_back(std::make_unique<Caller>());
  for (int i = 0; i < m_options.threads; ++i) {
    threads.emplace_back(&Worker::callerLoop, this, callers[i].get(),
                         static_cast<unsigned>(m_self * 131 + i + 1));
  }
  // The peers change while the callers run: the driver restarts one of them.
  const Clock::time_point runStart = Clock::now();
  long nextSample = m_options.sampleEvery;
  while (phaseNow() == "run") {
    // The moment first: the driver writes it before it publishes a restarted peer.
    readEvent();
    readPeers();
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - runStart).count();
    if (m_options.sampleEvery > 0 && seconds >= nextSample) {
      sample(seconds, objectsAtStart);
      nextSample += m_options.sampleEvery;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  m_running = false;
  for (std::thread& t : threads) t.join();

  LatencyHistogram latency;
  FailureCounts failures;
  uint64_t calls = 0;
  uint64_t proxiesToKilled = 0;
  FailureCounts refused;
  uint64_t staleAnswered = 0;
  for (const auto& caller : callers) {
    latency.merge(caller->latency);
    failures.merge(caller->failures);
    refused.merge(caller->refused);
    staleAnswered += caller->staleAnswered;
    calls += caller->calls;
    proxiesToKilled += caller->proxiesToKilled;
    // Proxies of the peers' current incarnations, and of killed ones not yet replaced.
    const std::map<int, Peer> peers = peersNow();
    for (const auto& entry : caller->peers) {
      if (peers.count(entry.first) != 0 && entry.second.first != peers.at(entry.first).generation) ++proxiesToKilled;
    }
    caller->peers.clear();
  }
  std::fprintf(m_protocol, "dropped\n");
  std::fflush(m_protocol);

  // Every process has dropped its references: the releases still on their way arrive.
  waitForPhase("close");
  const std::map<int, int> currentGeneration = currentGenerations();
  int heldByKilled = 0;
  int unexplained = 0;
  const Clock::time_point settleLimit = Clock::now() + kSettleLimit;
  for (;;) {
    m_handed.split(currentGeneration, m_options.slot, &heldByKilled, &unexplained);
    // Each object handed out has the one stub that a peer's proxy kept.
    if (unexplained == 0 && m_bridge.objectCount() - objectsAtStart == heldByKilled) break;
    if (Clock::now() > settleLimit) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  // What killed runs still held once every live process let go, before the kernel
  // events below (which, with reclaim, release what every run of those kernels held).
  const int heldAtClose = heldByKilled;
  for (const auto& entry : currentGeneration) {
    if (entry.first != m_options.slot) m_bridge.kernelEvent(kCloseConnectionsToKernel, static_cast<int32_t>(kernelIdOfSlot(entry.first)));
  }
  std::fprintf(m_protocol, "closed\n");
  std::fflush(m_protocol);

  // Every process has closed its pools: the connection threads of this one's server end.
  waitForPhase("report");
  // From here on the worker ends by itself; the driver's SIGTERM after the report must
  // not cut its cleanup short.
  ::signal(SIGTERM, SIG_IGN);
  const Clock::time_point endLimit = Clock::now() + kSettleLimit;
  // Fewer than at the start is possible for a restarted worker (see the driver).
  while ((openDescriptors() > descriptorsAtStart || threadsNow() > threadsAtStart) && Clock::now() < endLimit) {
    std::this_thread::sleep_for(kPollInterval);
  }
  m_handed.split(currentGeneration, m_options.slot, &heldByKilled, &unexplained);
  std::fprintf(m_protocol, "report slot=%d generation=%d calls=%llu failures=%llu objects=%d held-by-killed=%d unexplained=%d "
              "blocks=%lld descriptors=%d threads=%d proxies-to-killed=%llu stale-answered=%llu held-at-close=%d\n",
              m_options.slot, m_options.generation, static_cast<unsigned long long>(calls),
              static_cast<unsigned long long>(failures.total()), m_bridge.objectCount() - objectsAtStart,
              heldByKilled, unexplained, static_cast<long long>(ZOA::Memory::liveBlocks() - blocksAtStart),
              openDescriptors() - descriptorsAtStart, threadsNow() - threadsAtStart,
              static_cast<unsigned long long>(proxiesToKilled), static_cast<unsigned long long>(staleAnswered),
              heldAtClose);
  std::fprintf(m_protocol, "%s\n", latency.line().c_str());
  for (const auto& entry : failures.counts()) {
    std::fprintf(m_protocol, "failure %llu %s\n", static_cast<unsigned long long>(entry.second), entry.first.c_str());
  }
  for (const auto& entry : refused.counts()) {
    std::fprintf(m_protocol, "refused %llu %s\n", static_cast<unsigned long long>(entry.second), entry.first.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(m_recoveryMutex);
    for (const auto& entry : m_firstAnswered) {
      std::fprintf(m_protocol, "recovered %d %d %lld\n", entry.first.first, entry.first.second,
                   static_cast<long long>(entry.second));
    }
  }
  std::fprintf(m_protocol, "end of report\n");
  std::fflush(m_protocol);
  return 0;
}

}  // namespace

int64_t steadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

int runWorker(const WorkerOptions& options) {
  // A peer that goes away mid-reply must not kill the process.
  ::signal(SIGPIPE, SIG_IGN);
  // The bridge's and the transport's messages go to a log of this incarnation: the
  // driver reads the protocol lines on standard output only between phases.
  const std::string log = options.dir + "/worker-" + std::to_string(options.slot) + "-" +
                          std::to_string(options.generation) + ".log";
  FILE* protocol = ::fdopen(::dup(1), "w");
  if (protocol == nullptr || std::freopen(log.c_str(), "w", stderr) == nullptr ||
      ::dup2(::fileno(stderr), 1) < 0) {
    return 1;
  }
  Worker worker(options, protocol);
  return worker.run();
}

}  // namespace zoasoak
