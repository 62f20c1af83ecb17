#include "Server/T_Server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <thrift/Thrift.h>
#include <thrift/transport/TSSLServerSocket.h>
#include <thrift/transport/TServerSocket.h>

#include "BridgeServer.h"
#include "Client/TransportSecurity.h"
#include "Frame/BridgeSettings.h"
#include "Frame/ThrottledLine.h"
#include "Frame/Trace.h"
#include "Server/BridgeProcessor.h"
#include "Server/BridgeServerHandler.h"
#include "Server/ConnectionCap.h"
#include "Server/ConnectionDeadlines.h"
#include "Server/GuardedProcessor.h"
#include "Server/IncomingProtocolFactory.h"
#include "Server/IncomingTransport.h"
#include "Server/PortSetting.h"
#include "Server/ResilientServerSocket.h"
#include "Server/ResilientThreadedServer.h"
#include "Server/ServerBounds.h"
#include "Server/TPEventHandler.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::TException;
using apache::thrift::server::TServerEventHandler;
using apache::thrift::transport::TServerSocket;
using apache::thrift::transport::TSSLServerSocket;

namespace {

const int32_t kFirstPort = 32768;
const int32_t kPortLimit = 61000;  // excluded

long threadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// The secure server is started again at later exports after a failed start, so its
// line about a taken fixed port could repeat for as long as exports come.
ThrottledLine& takenPortLine() {
  static ThrottledLine line;
  return line;
}

// The Thrift TLS socket writes with plain write(): a peer that vanishes before its
// reply is written raises SIGPIPE, which would end the whole host process. Blocked
// here, in the thread that runs the server loop, the signal stays blocked in every
// connection thread the loop creates, the write fails with EPIPE and Thrift throws.
void blockBrokenPipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Thrift servers whose stop left connections running, kept until the process ends: those
// connections' threads still use them when they come back. Never destroyed.
struct KeptServers {
  ZOA::Threading::Mutex_20_0 lock;
  std::vector<std::shared_ptr<ResilientThreadedServer>> servers ZOA_GUARDED_BY(lock);
};

void keepForLeftConnections(std::shared_ptr<ResilientThreadedServer> server) {
  alignas(KeptServers) static unsigned char storage[sizeof(KeptServers)];
  static KeptServers* const kept = ::new (storage) KeptServers();
  ZOA::Threading::MutexLock_20_0 lock(kept->lock);
  kept->servers.push_back(std::move(server));
}

}  // namespace

const char* T_Server::stateName(int32_t state) {
  switch (state) {
    case Limbo:
      return "Limbo";
    case Init:
      return "Init";
    case Up:
      return "Up";
    case Down:
      return "Down";
    case Failed:
      return "Failed";
  }
  return "badState";
}

T_Server::T_Server(const std::string& name, char kind) : m_name(name), m_kind(kind) {
  routeThriftOutput();
  m_addr = hostIpAddress();
  m_pid = static_cast<uint32_t>(processId());
}

T_Server::~T_Server() {
  try {
    if (m_state.load() == Up) stop();
    endAttempt();
  } catch (...) {
    // A destructor must not throw; the thread has been joined or never ran.
  }
}

void T_Server::setState(int32_t newState, const char* description) {
  if (description != nullptr) {
    ZOA_TRACE(kTraceGs, "T_Server::setState: " << description << ": changing state: "
                                              << stateName(m_state.load()) << " --> "
                                              << stateName(newState) << ", pid=" << m_pid);
  }
  m_state.store(newState);
}

void T_Server::notify(const char* description) {
  if (description != nullptr) {
    ZOA_TRACE(kTraceGs, "T_Server::notify: " << description << ": notify, pid=" << m_pid
                                            << ", tid=" << threadId() << ", port=" << m_port);
  }
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  m_notified = true;
  m_cond.notify_all();
  if (description != nullptr) {
    ZOA_TRACE(kTraceGs, "T_Server::notify: " << description << ": notify done, pid=" << m_pid
                                            << ", tid=" << threadId() << ", port=" << m_port);
  }
}

void T_Server::wait(const char* description) {
  ZOA::Threading::MutexLock_20_0 lock(m_mutex);
  while (!m_notified) {
    if (description != nullptr) {
      ZOA_TRACE(kTraceGs, "T_Server::wait: " << description << ": wait, pid=" << m_pid
                                            << ", tid=" << threadId());
    }
    // The wait lends `lock`'s hold to the condition variable and gives it back on return.
    std::unique_lock<std::mutex> lent(m_mutex.native(), std::adopt_lock);
    m_cond.wait(lent);
    lent.release();
    if (description != nullptr) {
      ZOA_TRACE(kTraceGs, "T_Server::wait: " << description << ": wait returns, pid=" << m_pid
                                            << ", tid=" << threadId());
    }
  }
}

void T_Server::preServe() {
  ZOA_TRACE(kTraceGs, "T_Server::preServe: server is up, pid=" << m_pid << ", tid=" << threadId()
                                                              << ", addr=" << m_addr << ":"
                                                              << m_port);
  setState(Up);
  notify(traceOn(kTraceGs) ? "preServe calling notify" : nullptr);
}

void T_Server::ThriftServerRunner(T_Server* server) {
  blockBrokenPipe();
  const uint32_t pid = server->m_pid;
  ZOA_TRACE(kTraceGs, "ThriftServerRunner: starting server, pid=" << pid << ", tid=" << threadId()
                                                                 << ", port=" << server->m_port);
  try {
    server->m_server->serve();
    switch (server->m_state.load()) {
      case Init:
        ZOA_TRACE(kTraceGs, "ThriftServerRunner: [" << server->m_id
                                                    << "]: server failed to initialize port "
                                                    << server->m_port << ", pid=" << pid);
        server->setState(Failed);
        break;
      case Up:
        ZOA_TRACE(kTraceGs, "ThriftServerRunner: server stopped, pid=" << pid);
        server->setState(Down);
        // Up means nobody asked for the stop: the loop gave up by itself.
        ZOA_TRACE_ALWAYS("*** ThriftServerRunner: [" << server->m_id
                                                     << "]: the server loop ended without a stop;"
                                                        " no more connections are accepted");
        break;
      default:
        ZOA_TRACE(kTraceGs, "ThriftServerRunner: bad server state, pid=" << pid);
        break;
    }
  } catch (const std::exception& e) {
    server->loopThrew(e.what());
  } catch (...) {
    server->loopThrew("not an exception class");
  }
  server->notify();
}

void T_Server::loopThrew(const char* what) {
  if (m_state.load() != Up) {
    ZOA_TRACE(kTraceGs, "ThriftServerRunner: [" << m_id << "]: state=Failed, server failed to listen to"
                                                << " port " << m_port << ", pid=" << m_pid);
    setState(Failed);
    return;
  }
  // After listening, a throw is not the port's fault: say what ended the loop.
  ZOA_TRACE(kTraceGs, "ThriftServerRunner: [" << m_id << "]: state=Failed, server loop ended while"
                                              << " serving port " << m_port << ": " << what
                                              << ", pid=" << m_pid);
  setState(Failed);
  ZOA_TRACE_ALWAYS("*** ThriftServerRunner: [" << m_id << "]: the server loop ended (" << what
                                               << "); no more connections are accepted");
}

void T_Server::start_thrift_server() {
  ZOA_TRACE(kTraceGs, "T_Server::start_thrift_server: starting server, m_state="
                          << stateName(m_state.load()) << ", pid=" << m_pid
                          << ", port=" << m_port);
  {
    ZOA::Threading::MutexLock_20_0 lock(m_mutex);
    m_notified = false;
  }
  m_thread = std::thread(&T_Server::ThriftServerRunner, this);
  wait();
  ZOA_TRACE(kTraceGs, "T_Server::start_thrift_server: server started, m_state="
                          << stateName(m_state.load()) << ", pid=" << m_pid
                          << ", port=" << m_port);
}

void T_Server::endAttempt() {
  if (m_thread.joinable()) m_thread.join();
  if (m_server && m_server->connectionsLeft() > 0) keepForLeftConnections(std::move(m_server));
  m_server.reset();
  m_serverTransport.reset();
}



int32_t T_Server::start(int32_t port, std::shared_ptr<TPEventHandler> eventHandler) {
  ZOA_TRACE(kTraceGs, "T_Server::start: state=" << stateName(m_state.load()) << ", pid=" << m_pid);
  if (m_state.load() == Up) return 0;
  BridgeSettings::process().writeNotesOnce();
  const ServerBounds bounds = ServerBounds::fromSettings();
  m_stopTimeoutMs = bounds.stopTimeoutMs;
  // Set by a stop that gives up waiting for connections; their transports then drop what
  // they write.
  const auto abandoned = bounds.stopTimeoutMs > 0 ? std::make_shared<std::atomic<bool>>(false) : nullptr;

  // Shared by every attempt of this call; the successful attempt's server keeps them.
  // Binary protocol, strict read off and strict write on, reading peers' lengths safely.
  auto protocolFactory = std::make_shared<IncomingProtocolFactory>();
  auto handler = std::make_shared<BridgeServerHandler>();
  auto processor = std::make_shared<BridgeProcessor>(handler);
  // The processor shares ownership of the event handler, so a handler dropped by the
  // bridge while a connection thread still runs cannot dangle.
  if (eventHandler) processor->setEventHandler(eventHandler);
  // A port that the deployment fixed for this kind replaces the scan: the server listens
  // there or does not start, since a firewall rule or a peer's configuration names it.
  const int32_t fixedPort = port == 0 ? PortSetting::portFor(m_kind) : 0;
  const int32_t wanted = port != 0 ? port : fixedPort;
  const int32_t firstPort = wanted == 0 ? kFirstPort : wanted;
  const int32_t endPort = wanted == 0 ? kPortLimit : wanted + 1;

  std::shared_ptr<ZOASSLSocketFactory> sslFactory;
  if (m_kind != 'U') {
    try {
      sslFactory = createSSLSocketFactory("server", m_kind);
    } catch (const TException& e) {
      // A failure, at the logger's error level: not a trace line, it has no "pid[" prefix.
      writeDirect(std::string("T_Server::start: TException: secure transport init failed: ") + e.what() + "\n", 3);
      return -1;
    }
  }

  // The Thrift server holds this object as its event handler without owning it: the
  // server is owned by this object and never outlives it.
  std::shared_ptr<TServerEventHandler> self(this, [](TServerEventHandler*) {});

  for (int32_t candidate = firstPort; candidate < endPort; ++candidate) {
    endAttempt();
    m_port = candidate;
    // m_id is complete before the attempt's thread starts: the thread reads it in its end
    // traces, and the socket and the Thrift server name the server by it in their lines.
    char id[512];
    std::snprintf(id, sizeof id, "%s:%d-%d-%s", m_addr.c_str(), m_port, static_cast<int>(m_pid),
                  m_name.c_str());
    m_id = id;
    try {
      const auto deadlines =
          bounds.idleTimeoutMs > 0 ? std::make_shared<ConnectionDeadlines>(m_id, bounds.idleTimeoutMs) : nullptr;
      const auto cap = bounds.maxConnections > 0 ? std::make_shared<ConnectionCap>(m_id, bounds.maxConnections) : nullptr;
      if (m_kind == 'U') {
        auto socket = std::make_shared<ResilientServerSocket<TServerSocket>>(m_id, m_port);
        socket->bound(deadlines, cap, bounds.keepAliveSec);
        // A reply that the peer does not take: each write gives up after the idle time-out.
        if (deadlines) socket->setSendTimeout(bounds.idleTimeoutMs);
        m_serverTransport = socket;
      } else {
        auto socket = std::make_shared<ResilientServerSocket<TSSLServerSocket>>(m_id, m_port, sslFactory);
        socket->bound(deadlines, cap, bounds.keepAliveSec);
        if (deadlines) socket->setSendTimeout(bounds.idleTimeoutMs);
        m_serverTransport = socket;
      }
      // Buffered transports whose message budget the protocol renews with every message.
      auto transportFactory = std::make_shared<IncomingTransport::Factory>(deadlines, abandoned);
      m_server = std::make_shared<ResilientThreadedServer>(
          m_id, std::make_shared<GuardedProcessor>(processor), m_serverTransport, transportFactory,
          protocolFactory);
      m_server->bound(cap, bounds.stopTimeoutMs, abandoned);
      m_server->setServerEventHandler(self);
      ZOA_TRACE(kTraceGs, "T_Server::start: starting server " << m_name << "[" << m_addr << ":"
                                                              << m_port << "-" << m_pid << "]");
      handler->setPort(m_port);
      setState(Init);
      start_thrift_server();
      const int32_t state = m_state.load();
      if (state == Up) {
        ZOA_TRACE(kTraceGs, "T_Server::start: [" << m_id
                                                 << "]: state=Up, server started listening to"
                                                 << " port " << m_port << ", pid=" << m_pid);
        return 0;
      }
      if (state == Failed) {
        ZOA_TRACE(kTraceGs, "T_Server::start: [" << m_id
                                                 << "]: state=Failed, server failed to listen to"
                                                 << " port " << m_port << ", pid=" << m_pid
                                                 << ", will try next available port");
        endAttempt();
        continue;
      }
      ZOA_TRACE(kTraceGs, "T_Server::start: [" << m_id << "]: Error, unexpected state,"
                                               << " state=" << stateName(state) << " port "
                                               << m_port << ", pid=" << m_pid);
      return -1;
    } catch (const TException& e) {
      ZOA_TRACE(kTraceGs, "T_Server::start: [" << m_name << "]: failed to start server,"
                                               << " err=" << e.what() << ", pid=" << m_pid
                                               << ", trying next port");
      endAttempt();
    } catch (const std::system_error& e) {
      // No thread could be made for the server loop; no other port would fare better.
      endAttempt();
      setState(Failed);
      ZOA_TRACE_ALWAYS("T_Server::start: *** Error: server " << m_name
                                                              << " could not start its thread: "
                                                              << e.what() << ", pid=" << m_pid);
      return -1;
    }
  }
  setState(Failed);
  ZOA_TRACE(kTraceGs, "T_Server::start: *** Error: server " << m_name
                                                            << " failed to bind to any port, pid="
                                                            << m_pid);
  if (fixedPort != 0) {
    takenPortLine().write("*** T_Server::start: server " + m_name + " failed to listen to port " +
                          std::to_string(fixedPort) + " set by " + PortSetting::nameFor(m_kind) +
                          "; no other port is tried, pid=" + std::to_string(m_pid));
  }
  return -1;
}

int64_t T_Server::connections() const { return m_server ? m_server->getConcurrentClientCount() : 0; }

int64_t T_Server::peakConnections() const { return m_server ? m_server->getConcurrentClientCountHWM() : 0; }

int32_t T_Server::stop() {
  // The cleanup and a kernel event may stop the same server at once: one of them stops
  // and joins the thread, the other waits for that and then finds the server down, so
  // neither returns while the server still runs.
  ZOA::Threading::MutexLock_20_0 exclusive(m_stopMutex);
  if (m_state.load() != Up) return -1;
  ZOA_TRACE(kTraceGs, "T_Server::stop: " << m_name << ", server stop requested, pid=" << m_pid);
  setState(Down);
  m_server->stop();
  if (m_thread.joinable()) m_thread.join();
  if (const int64_t left = m_server->connectionsLeft()) {
    m_leftConnections.store(true);
    ZOA_TRACE_ALWAYS("*** T_Server::stop: [" << m_id << "]: " << left
                                             << (left == 1 ? " connection" : " connections")
                                             << " still in the servant after " << m_stopTimeoutMs
                                             << " ms (TbServerStopTimeoutMs), left running; what they answer is"
                                                " dropped");
  }
  ZOA_TRACE(kTraceGs, "T_Server::stop: " << m_name << ", server stopped");
  return 0;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
