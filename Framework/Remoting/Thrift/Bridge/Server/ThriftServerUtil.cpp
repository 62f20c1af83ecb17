#include "Server/ThriftServerUtil.h"

#include <map>
#include <new>
#include <utility>
#include <vector>

#include "Frame/BridgeErrors.h"
#include "Frame/PrintfText.h"
#include "Frame/ReclaimSettings.h"
#include "Frame/Trace.h"
#include "Server/ServerErrors.h"
#include "Server/TPEventHandler.h"
#include "Server/T_Server.h"
#include "ZOA/InterfaceCast.h"
#include "ZOA/Kernel.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using Threading::RecursiveLock_20_0;

namespace {

constexpr const char* kEnvRegistryService = "ZOA.Framework.EnvironmentRegistry";
constexpr const char* kMasterKernel = "SA.kernel=master";

// "1 stub", "2 stubs".
std::string counted(int64_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// Clears m_cacheRunning and counts the run however cacheSecurityInfo leaves.
class CacheRunScope {
 public:
  CacheRunScope(bool& running, std::atomic<uint64_t>& runs) : m_running(running), m_runs(runs) {
    m_running = true;
  }
  ~CacheRunScope() {
    m_running = false;
    m_runs.fetch_add(1);
  }
  CacheRunScope(const CacheRunScope&) = delete;
  CacheRunScope& operator=(const CacheRunScope&) = delete;

 private:
  bool& m_running;
  std::atomic<uint64_t>& m_runs;
};

}  // namespace

ThriftServerUtil& ThriftServerUtil::getInstance() {
  // Never destroyed: connection threads of running servers may use the registry until
  // the process is gone.
  alignas(ThriftServerUtil) static unsigned char storage[sizeof(ThriftServerUtil)];
  static ThriftServerUtil* const instance = ::new (storage) ThriftServerUtil();
  return *instance;
}

std::string ThriftServerUtil::formatPid(int64_t pid) {
  return printfText("%05lld", static_cast<long long>(pid));
}

std::string ThriftServerUtil::formatKid(uint32_t kid) {
  return printfText("0x%08x", static_cast<unsigned>(kid));
}

std::string ThriftServerUtil::formatSst(int64_t microseconds) {
  return printfText("%012lu", static_cast<unsigned long>(static_cast<uint32_t>(microseconds)));
}

ThriftServerUtil::ThriftServerUtil()
    : m_stubs([this] {
        if (traceOn(kTraceMs)) dumpProxies();
        if (traceFullDumps()) dumpProxyList();
      }) {
  ZOA_TRACE(kTraceUs, "ThriftServerUtil::ThriftServerUtil()");
  m_addr = hostIpAddress();
  m_pid = formatPid(processId());
  m_sst = formatSst(microTime());
  ZOA_TRACE(kTraceUs, "ThriftServerUtil::ThriftServerUtil(), addr=" << m_addr << "-pid=" << m_pid
                                                                     << "-sst=" << m_sst);
}

int32_t ThriftServerUtil::startServer(uint32_t kid, std::shared_ptr<TPEventHandler> eventHandler) {
  m_kidValue = kid;
  m_eventHandler = std::move(eventHandler);
  m_kid = formatKid(kid);
  m_identity = PeerIdentity{m_addr, m_kid, m_sst};
  m_hasIdentity = m_identity.wellFormed();
  std::unique_ptr<T_Server> oldSecure;
  {
    RecursiveLock_20_0 exclusive(m_cacheLock);
    m_serversStopped = false;
    oldSecure = m_servers.takeSecure();
  }
  BridgeServers::retire(std::move(oldSecure));

  const int32_t result = m_servers.startAtInitialisation(m_addr, m_eventHandler);
  if (result != 0) {
    // The bridge now reports a failed initialisation, and the host gets no entry point
    // through which it could stop anything: a server that did come up must not go on
    // answering peers, and no secure server may start on demand later. A stop joins
    // the server's connections, so the stopped servers can go at once.
    stopServers();
    m_servers.dropInitialisationServers();
  }
  return result;
}

int32_t ThriftServerUtil::stopServers() {
  T_Server* secure = nullptr;
  {
    // Exclusive with the on-demand start of the secure server, which runs under
    // m_cacheLock: either that start has stored its server by now, and it is stopped
    // below, or it finds the servers stopped and starts nothing. The lock is not held
    // while the servers stop: a stop waits for connection threads, which may be waiting
    // for this lock themselves.
    RecursiveLock_20_0 exclusive(m_cacheLock);
    m_serversStopped = true;
    secure = m_servers.ofType(kSecuritySecure);
  }
  // The secure server is never removed once set, so the pointer stays valid unlocked.
  return m_servers.stopAll(secure);
}

bool ThriftServerUtil::leftConnectionsBehind() { return m_servers.leftConnectionsBehind(); }

bool ThriftServerUtil::securityCached() {
  RecursiveLock_20_0 lock(m_securityLock);
  return m_securityCached;
}

int32_t ThriftServerUtil::getSecurityType(ExportedStub& stub) {
  const int32_t type = securityTypeOf(stub, true);
  ZOA_TRACE(kTraceSm, "ThriftServerUtil::getSecurityType(" << stub.implementationName() << " - "
                                                           << stub.interfaceName() << ") --> '"
                                                           << securityLetter(type) << "'");
  return type;
}

int32_t ThriftServerUtil::securityTypeOf(ExportedStub& stub, bool mayCache) {
  const ZOAUUID id = stub.interfaceId();
  {
    RecursiveLock_20_0 lock(m_securityLock);
    int32_t type = kSecurityUnsecure;
    if (m_securityTypes.ofInterface(id, type)) return type;
  }
  if (mayCache && !securityCached()) cacheSecurityInfo();
  if (securityCached()) return securityTypeByName(stub.implementationName(), stub.interfaceName());
  return kSecurityUnsecure;
}

int32_t ThriftServerUtil::securityTypeByName(const std::string& implementationName,
                                             const std::string& interfaceName) {
  RecursiveLock_20_0 lock(m_securityLock);
  return m_securityTypes.byName(implementationName, interfaceName);
}

void ThriftServerUtil::cacheSecurityInfo() {
  const uint64_t runsBefore = m_cacheRuns.load();
  RecursiveLock_20_0 exclusive(m_cacheLock);
  // Re-entered from inside a run on this thread (the host called back): the run that
  // is on the stack decides; a nested one would recurse without end.
  if (m_cacheRunning) return;
  // Another thread completed a run while this one waited: its outcome stands.
  if (m_cacheRuns.load() != runsBefore) return;
  CacheRunScope scope(m_cacheRunning, m_cacheRuns);

  ZOA_TRACE(kTraceSm, "ThriftServerUtil::cacheSecurityInfo: caching, myKID=" << m_kid << "...");
  ZOA_TRACE(kTraceSm, "ThriftServerUtil::cacheSecurityInfo: getService(EnvReg), myKID=" << m_kid
                                                                                          << " ...");
  CountedRef<ZOAIEnvironmentRegistryInterface> registry;
  uint32_t code = 1;
  CountedRef<ZOAIServiceProviderInterface> provider = getServiceProvider_20();
  if (provider) {
    CountedRef<ZOAIService> service;
    ZOAResult_20_0 r = provider->getService(kEnvRegistryService, kMasterKernel, service);
    code = r.errorCode;
    ZOAResult_20_0::releaseDataReference(r);
    if (code == 0) registry = interfaceCast<ZOAIEnvironmentRegistryInterface>(service.get(), false);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  bool obtained = code == 0 && registry;
  if (obtained) {
    try {
      pairs = registry->getSecureNamePairs();
    } catch (const std::exception& e) {
      ZOA_TRACE_ALWAYS("*** ThriftServerUtil::cacheSecurityInfo: getSecureNamePairs failed: "
                       << e.what());
      obtained = false;
    }
  }
  if (!obtained) {
    ZOA_TRACE(kTraceSm, "ThriftServerUtil::cacheSecurityInfo: getService(EnvReg), myKID=" << m_kid
                                                                                            << " failed");
    return;
  }
  ZOA_TRACE(kTraceSm, "ThriftServerUtil::cacheSecurityInfo: getService(EnvReg), myKID=" << m_kid
                                                                                          << " ok");

  if (!pairs.empty()) {
    const bool haveSecure = m_servers.hasSecure();
    if (!haveSecure && m_serversStopped) {
      // The cleanup or a kernel event has stopped the servers: a secure server started
      // now would serve stubs whose bridge data may be gone. Nothing is marked; the next
      // miss after a new startServer tries again.
      ZOA_TRACE_ALWAYS("*** ThriftServerUtil::cacheSecurityInfo: the servers are stopped, "
                       "the secure transport is not started");
      RecursiveLock_20_0 lock(m_securityLock);
      m_securityCached = false;
      return;
    }
    // Started without m_securityLock: lookups go on while the server binds.
    if (!haveSecure && !m_servers.startSecure(m_addr, m_eventHandler)) {
      RecursiveLock_20_0 lock(m_securityLock);
      m_securityCached = false;
      return;
    }
    RecursiveLock_20_0 lock(m_securityLock);
    m_securityTypes.markSecure(pairs);
  }
  {
    RecursiveLock_20_0 lock(m_securityLock);
    m_securityCached = true;
  }
  ZOA_TRACE(kTraceSi, "ThriftServerUtil::cacheSecurityInfo: cached " << pairs.size()
                                                                     << ", myKID=" << m_kid);
}

int32_t ThriftServerUtil::serverPort(int32_t securityType) { return m_servers.port(securityType); }

void ThriftServerUtil::registerProxy(ZOA_POR& por, ExportedStub& stub, StubRef* creatorHold,
                                     std::string* porText) {
  por.serverInfo.ep.addr = m_addr;
  const int32_t type = getSecurityType(stub);
  const char letter = securityLetter(type);
  T_Server* server = m_servers.ofType(type);
  if (!server) {
    // Only reachable when initialisation did not bring the servers up: offering the
    // object on a server that does not exist would hand out a dead reference.
    const std::string text = printfText("ThriftServerUtil::registerProxy: no server for security type '%c'", letter);
    ZOA_TRACE_ALWAYS("*** error: " << text);
    raiseSystemException(BridgeErrors::kBridgeError, text);
  }
  auto& attributes = por.serverInfo.attributes;
  attributes["name"] = server->name();
  por.serverInfo.ep.port = server->port();
  attributes["sec"] = std::string(1, letter);
  attributes["pid"] = m_pid;
  attributes["kid"] = m_kid;
  attributes["sst"] = m_sst;
  if (traceOn(kTraceEs)) {
    attributes["impl"] = stub.implementationName();
    attributes["intf"] = stub.interfaceName();
  }
  // Everything a peer can read of the stub is complete before the stub enters the
  // table: from then on a peer that sends its key reaches it (an old key becomes valid
  // again when an address is reused).
  por.reference = referenceOf(stub);
  if (porText) *porText = porToString(por);

  m_stubs.enterStub(stub, por.serverInfo.ep.port, creatorHold);
}

StubRef ThriftServerUtil::lookupProxy(const std::string& reference, int32_t port) {
  return m_stubs.lookupProxy(reference, port);
}

StubRef ThriftServerUtil::lookupProxy(const ZOA_POR& por, int32_t port) {
  return m_stubs.lookupProxy(por.reference, port, stampMatches(por));
}

void ThriftServerUtil::changeStubCount(const ZOA_POR& por, int32_t port,
                                       void (ExportedStub::*change)()) {
  PeerIdentity caller;
  if (!identifyCaller(por, &caller)) {
    m_stubs.changeCount(por.reference, port, stampMatches(por), change);
    return;
  }
  PeerIdentity reader;
  const bool hasReader = change == &ExportedStub::holdReference &&
                         PeerIdentity::readerOf(por.serverInfo.attributes, &reader) == PeerIdentity::Entries::kPresent;
  // The earlier runs go after the change, whether it was served or refused: a later run
  // that takes a reference on a stub an earlier one held keeps the stub alive.
  try {
    m_stubs.changeCount(por.reference, port, stampMatches(por), change, &caller, hasReader ? &reader : nullptr);
  } catch (...) {
    reclaimEarlierRuns(caller);
    throw;
  }
  reclaimEarlierRuns(caller);
}

bool ThriftServerUtil::identifyCaller(const ZOA_POR& por, PeerIdentity* caller) {
  if (!ReclaimSettings::reclaimDeadPeers()) return false;
  const auto& attributes = por.serverInfo.attributes;
  switch (PeerIdentity::callerOf(attributes, caller)) {
    case PeerIdentity::Entries::kAbsent:
      return false;
    case PeerIdentity::Entries::kMalformed: {
      auto quoted = [&attributes](const char* key) {
        const auto found = attributes.find(key);
        return found == attributes.end() ? std::string("(none)") : "\"" + boundedPeerText(found->second) + "\"";
      };
      m_malformedCallers.write(std::string("*** ThriftServerUtil: a request names its caller as ") +
                               PeerIdentity::kCallerAddr + "=" + quoted(PeerIdentity::kCallerAddr) + " " +
                               PeerIdentity::kCallerKid + "=" + quoted(PeerIdentity::kCallerKid) + " " +
                               PeerIdentity::kCallerSst + "=" + quoted(PeerIdentity::kCallerSst) +
                               ", which no bridge writes: it is served as a caller that does not say who it is");
      return false;
    }
    case PeerIdentity::Entries::kPresent:
      break;
  }
  return true;
}

void ThriftServerUtil::reclaimEarlierRuns(const PeerIdentity& caller) {
  if (!ReclaimSettings::uniqueKernelIds()) return;
  // A kernel id is one live process per host: a run that calls with another start stamp
  // than one that holds references means that the holder has gone.
  for (const PeerIdentity& earlier : m_stubs.earlierRuns(caller)) {
    reclaimRun(earlier, "a run of its kernel with sst " + caller.sst + " called", true);
  }
}

void ThriftServerUtil::reclaimKernel(int32_t kernelId) {
  if (!ReclaimSettings::reclaimDeadPeers()) return;
  for (const PeerIdentity& run : m_stubs.runsOfKernel(formatKid(static_cast<uint32_t>(kernelId)))) {
    reclaimRun(run, "kernel event 3", false);
  }
}

void ThriftServerUtil::reclaimRun(const PeerIdentity& run, const std::string& why, bool peerCaused) {
  const StubTable::Reclaimed reclaimed = m_stubs.reclaim(run);
  if (reclaimed.stubs == 0) return;
  std::string line = "*** ThriftServerUtil: " + run.text() + " is gone (" + why + "): released " +
                     counted(reclaimed.references, "reference") + " on " + counted(reclaimed.stubs, "stub") + ", " +
                     std::to_string(reclaimed.ended) + " of them ended";
  if (reclaimed.texts > 0) line += ", and " + counted(reclaimed.texts, "reference text") + " it never claimed";
  // The host's event names one kernel, whose runs are as many as peers made known
  // (each by requests of its own): each gets its line. A reclaim that a peer's request
  // caused can repeat as often as the peer likes, so those lines are limited.
  if (peerCaused) {
    m_restartReclaims.write(line);
  } else {
    traceLine(line);
  }
}

void ThriftServerUtil::resetLineLimitsForTesting() {
  m_restartReclaims.resetForTesting();
  m_malformedCallers.resetForTesting();
  m_stubs.resetLineLimitForTesting();
}

const PeerIdentity* ThriftServerUtil::ownIdentity() const {
  return m_hasIdentity && ReclaimSettings::reclaimDeadPeers() ? &m_identity : nullptr;
}

bool ThriftServerUtil::stampMatches(const ZOA_POR& por) const {
  // A process restarted on the same port may place a new stub at an old stub's address;
  // the start stamp tells the old reference from the new one. A POR without a stamp
  // names the stub by its key alone.
  const auto& attributes = por.serverInfo.attributes;
  const auto stamp = attributes.find("sst");
  return stamp == attributes.end() || stamp->second == m_sst;
}

HomeObject ThriftServerUtil::takeExportedObject(const ZOA_POR& por, const void* address,
                                               const ZOATypeCode_20_0& requested) {
  const auto& attributes = por.serverInfo.attributes;
  const auto stamp = attributes.find("sst");
  if (stamp == attributes.end() || stamp->second != m_sst || address == nullptr) return HomeObject();
  return m_stubs.takeExportedObject(por.reference, por.serverInfo.ep.port, address, requested, ownIdentity());
}

std::string ThriftServerUtil::serverIdFor(const ZOA_POR& por) {
  const auto& attributes = por.serverInfo.attributes;
  auto it = attributes.find("sec");
  return m_servers.idFor(it == attributes.end() ? std::string() : it->second);
}

void ThriftServerUtil::throwException(int32_t code, const std::string& text) {
  ServerErrors::throwToPeer(code, text);
}

std::vector<FiguresLine::StubGroup> ThriftServerUtil::stubGroups() {
  std::map<std::string, FiguresLine::StubGroup> groups;
  m_stubs.forEach([&groups](const std::string& /*key*/, ExportedStub& stub) {
    FiguresLine::StubGroup& group = groups[stub.interfaceName()];
    ++group.stubs;
    group.references += stub.refCount();
  });
  std::vector<FiguresLine::StubGroup> list;
  list.reserve(groups.size());
  for (auto& entry : groups) {
    entry.second.interfaceName = entry.first;
    list.push_back(std::move(entry.second));
  }
  return list;
}

std::vector<ProxyDumps::Row> ThriftServerUtil::dumpRows() {
  std::vector<ProxyDumps::Row> rows;
  m_stubs.forEach([&](const std::string& key, ExportedStub& stub) {
    rows.push_back({key, stub.refCount(), securityLetter(securityTypeOf(stub, false)),
                    stub.implementationName(), stub.interfaceName()});
  });
  return rows;
}

void ThriftServerUtil::dumpProxies() {
  const ProxyDumps::Header header{m_pid,
                                  m_kid,
                                  m_addr,
                                  serverPort(kSecurityUnsecure),
                                  serverPort(kSecuritySecure),
                                  serverPort(kSecurityKwe)};
  traceRaw(ProxyDumps::proxiesMap(header, dumpRows()));
}

void ThriftServerUtil::dumpProxyList() { traceRaw(ProxyDumps::proxyList(m_kid, dumpRows())); }

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
