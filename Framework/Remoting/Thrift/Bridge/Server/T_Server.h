#pragma once
// One bridge server of the process ("tbs_u", "tbs_s" or "tbs_w"): owns a Thrift
// threaded server, picks its listening port itself, runs the server loop on a thread
// of its own and lets the starting thread wait until the server listens or failed.
// Thread-safety: start is called from one controlling thread at a time; stop may be
// called from several threads at once (m_stopMutex makes them take turns); m_mutex
// guards the start handshake flag; m_state is atomic because the server thread writes
// it while other threads may read it through state().
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <thrift/server/TServer.h>
#include <thrift/transport/TServerTransport.h>

#include "ZOA/Mutex_20_0.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

class ResilientThreadedServer;
class TPEventHandler;

class T_Server : public apache::thrift::server::TServerEventHandler {
 public:
  enum State { Limbo = 0, Init = 1, Up = 2, Down = 3, Failed = 4 };

  // name "tbs_u" / kind 'U', "tbs_s" / 'S', "tbs_w" / 'W'.
  T_Server(const std::string& name, char kind);
  // Stops a server that is still up and joins its thread; never throws.
  ~T_Server() override;
  T_Server(const T_Server&) = delete;
  T_Server& operator=(const T_Server&) = delete;

  // port 0: the port that the setting of this kind fixes ("TbServerPortU", "...W",
  // "...S", PortSetting.h) alone, or without one the first free port from 32768 upward
  // below 61000; otherwise that port alone. eventHandler may be null. 0 when up, -1
  // when not started.
  int32_t start(int32_t port, std::shared_ptr<TPEventHandler> eventHandler);
  // 0 when the server was up and is now stopped (its thread joined), -1 otherwise. A
  // caller that comes while another one stops the server waits until that stop is done
  // and gets -1. With the stop time-out ("TbServerStopTimeoutMs") the stop waits at most
  // that long for the server's connections; those still in their servants are left
  // running (an always-written line counts them) and what they answer is dropped.
  // Without it the stop waits for every connection.
  int32_t stop();
  // Whether a stop left connections running. Such a server must never be destroyed:
  // their threads still use it (and this object, their event handler).
  bool leftConnectionsBehind() const { return m_leftConnections.load(); }

  const std::string& id() const { return m_id; }
  const std::string& name() const { return m_name; }
  int32_t port() const { return m_port; }
  int32_t state() const { return m_state.load(); }
  char kind() const { return m_kind; }

  // The connections being served now and the most at once since the attempt that
  // listens began, as the Thrift server counts them under its own lock; 0 and 0 before
  // a start. Called on any thread while the server runs, never during start.
  int64_t connections() const;
  int64_t peakConnections() const;

  // "Limbo", "Init", "Up", "Down", "Failed"; "badState" for any other value.
  static const char* stateName(int32_t state);

  // Called by the Thrift server on its own thread once the socket listens.
  void preServe() override;

  void setState(int32_t newState, const char* description = nullptr);
  // The start handshake; the description only appears in trace lines.
  void notify(const char* description = nullptr);
  void wait(const char* description = nullptr);

  // Body of the server thread of one start attempt.
  static void ThriftServerRunner(T_Server* server);

 private:
  // One attempt on m_port: launches m_thread and waits for its notify.
  void start_thrift_server();
  // Joins the attempt's thread and drops its Thrift server and socket.
  void endAttempt();
  // The server thread's end when the Thrift loop threw: before listening the port was
  // not to be had; after it, the loop died while serving, which is written always.
  void loopThrew(const char* what);

  std::string m_id;  // set before the server thread starts, read-only while it runs
  const std::string m_name;
  std::string m_addr;
  int32_t m_port = 0;  // written only by the starting thread while no attempt runs
  const char m_kind;
  uint32_t m_pid = 0;
  int32_t m_stopTimeoutMs = 0;  // of the current start, for the stop's line
  std::atomic<bool> m_leftConnections{false};  // set for good by a stop that left some
  std::atomic<int32_t> m_state{Limbo};
  std::shared_ptr<apache::thrift::transport::TServerTransport> m_serverTransport;
  std::shared_ptr<ResilientThreadedServer> m_server;

  ZOA::Threading::Mutex_20_0 m_mutex;
  std::condition_variable m_cond;
  bool m_notified ZOA_GUARDED_BY(m_mutex) = false;

  // Held for the whole of stop: the stop request and the join of m_thread happen once.
  ZOA::Threading::Mutex_20_0 m_stopMutex;
  std::thread m_thread;  // joined by stop (under m_stopMutex) or by the starting thread
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
