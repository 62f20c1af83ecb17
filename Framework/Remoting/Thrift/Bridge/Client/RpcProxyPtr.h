#pragma once
// The handle through which this process talks to one object of another process: the
// object's portable reference and one operation per service call about it. Every call
// borrows a pooled connection for its own duration and gives it back; a failed call is
// traced, closes the idle connections to the peer's kernel (so that the next call
// connects anew) and is reported by the operation's result, or raised by invoke. While
// a received message is handled, the lines of repeated connect failures to one
// endpoint are counted rather than written (MessageConnectMemo).
// With TbReclaimDeadPeers the calls say who this process is: the POR they send is the
// reference plus this process's caller entries (Frame/PeerIdentity.h), built once with the
// handle; the pool key is the reference's own, also built once with the handle. A holdReference made while a text is
// written for a known reader (Frame/TextReaderScope.h) names that reader too.
// Thread-safe: the reference never changes after construction, and every call works
// on a connection of its own.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "BridgeServer.h"
#include "Client/ThriftClientUtil.h"
#include "Frame/PeerIdentity.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

struct BlobPieces;
class ByteSink;

class RpcProxyPtr {
 public:
  // The reference read from its POR text (no ":" or no "-": an empty reference, every
  // call through which fails in the borrow). Nothing is sent. Connections come from
  // the process's pool, or from `pool`, which must outlive the handle (tests).
  explicit RpcProxyPtr(const std::string& porText);
  RpcProxyPtr(const std::string& porText, ThriftClientUtil& pool);
  // Nothing is sent: the owner releases the remote reference first.
  ~RpcProxyPtr();
  RpcProxyPtr(const RpcProxyPtr&) = delete;
  RpcProxyPtr& operator=(const RpcProxyPtr&) = delete;

  // A failure is traced and not reported.
  void addReference() const;
  void holdReference() const;
  void releaseReference() const;
  // The peer's answer passed through; -1 on failure.
  int32_t checkTypeCode(const std::string& tcName) const;
  int32_t pushTypeCode(const std::string& tcName, const std::string& tcXML) const;
  // 0 with the peer's reference text in sPOR, 1 when the peer's answer is empty, -1 on
  // failure (sPOR unchanged).
  int32_t getInterface(const std::string& intfName, std::string& sPOR) const;
  // The error of the peer's answer, with its output blob in outVals. Any failure of
  // the call raises ZOASystemException_20 (code 2026000000, name "ZOAException").
  int32_t invoke(int32_t methodIndex, const std::string& inVals, std::string& outVals) const;
  // The same, the input blob sent from where its pieces lie and the output blob read
  // into `outVals` (InvokeMessages): the proxy's way, without the strings in between.
  int32_t invoke(int32_t methodIndex, const BlobPieces& inVals, ByteSink& outVals) const;

  const ZOA_POR& por() const { return m_por; }
  // The run that owns the object, when TbReclaimDeadPeers is on and the reference names
  // one; null otherwise. The texts written for a call through this handle are on their
  // way to it.
  const PeerIdentity* owner() const { return m_owner.get(); }
  // The POR text that trace lines show the handle by.
  std::string text() const;
  // The peer's server as the connection lines name it: address, ":", port and letter.
  std::string peerText() const;

 private:
  // What went wrong in one call: the kind decides the trace line and invoke's message.
  struct Failure {
    enum Kind { kNone, kTransport, kBridge, kUnknown };
    Kind kind = kNone;
    int32_t code = 0;  // transport exception type or ThrException errorCode
    std::string text;  // the exception's text, as the peer or the transport gave it
    // False when the failure line was left out as a repeat within a received message
    // (MessageConnectMemo): the call's further lines about it are left out too.
    bool reported = true;
  };

  // Borrows a connection, lets `send` (called with the BridgeServerClient&) make the call
  // and copy what is used of the answer, and gives the connection back. On any failure,
  // the borrow's included: the failure line, the connection given back and the kernel's
  // idle connections closed. A template rather than a std::function: the calls' lambdas
  // capture too much for its inline storage, and it would allocate on every call.
  template <typename Send>
  Failure call(const char* operation, const Send& send) const;

  // What the calls send: the reference itself, or with TbReclaimDeadPeers its copy with
  // this process's caller entries.
  const ZOA_POR& sent() const { return m_sent ? *m_sent : m_por; }

  const ZOA_POR m_por;
  ThriftClientUtil& m_pool;
  const ThriftClientUtil::CallPeer m_peer;  // the pool key and names of m_por
  // Both set at construction when TbReclaimDeadPeers is on, otherwise empty.
  const std::unique_ptr<const ZOA_POR> m_sent;
  const std::unique_ptr<const PeerIdentity> m_owner;
};

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
