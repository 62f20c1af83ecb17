/*
 * Runs the service calls about one remote object. Each operation wraps its request in a lambda and
 * passes it to call, which lends it a pooled connection and turns an exception from the borrow,
 * the request or the return into a Failure value. The operations differ in what they make of that
 * value: the reference operations drop it, the integer ones answer -1, and invoke builds a message
 * from it and raises. Requests carry sent(), which may hold caller entries, while the pool is
 * addressed with m_por.
 */
#include "Client/RpcProxyPtr.h"

#include <algorithm>
#include <limits>

#include <thrift/transport/TTransportException.h>

#include "Client/CallDeadline.h"
#include "Client/ConnectionPool.h"
#include "Client/ThriftClientUtil.h"
#include "Frame/BridgeErrors.h"
#include "Frame/BridgeFigures.h"
#include "Frame/MessageConnectMemo.h"
#include "Frame/PrintfText.h"
#include "Frame/ReclaimSettings.h"
#include "Frame/TextReaderScope.h"
#include "Frame/Trace.h"
#include "Marshal/BlobStorage.h"
#include "Protocol/InvokeMessages.h"
#include "Server/RegistryLookup.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::transport::TTransportException;

RpcProxyPtr::RpcProxyPtr(const std::string& porText) : RpcProxyPtr(porText, ThriftClientUtil::instance()) {}

namespace {

// The reference and this process's caller entries, when TbReclaimDeadPeers is on and the
// servers have given this process its run.
std::unique_ptr<const ZOA_POR> sentPor(const ZOA_POR& por) {
  // Null makes sent() fall back to m_por. The choice is made once per handle: one built before the
  // caller identity is known sends the plain reference for its whole life.
  if (!ReclaimSettings::reclaimDeadPeers()) return nullptr;
  const PeerIdentity* self = RegistryLookup::callerIdentity();
  if (self == nullptr) return nullptr;
  // The entries go into a copy, so that m_por, which text() prints and the pool is given, stays as
  // it was read.
  auto sent = std::make_unique<ZOA_POR>(por);
  self->addCallerEntries(sent->serverInfo.attributes);
  return sent;
}

// With the setting off the reference is not searched for an owner at all; with it on, null means
// that the reference names none.
std::unique_ptr<const PeerIdentity> ownerOf(const ZOA_POR& por) {
  PeerIdentity owner;
  if (!ReclaimSettings::reclaimDeadPeers() || !PeerIdentity::ownerOf(por, &owner)) return nullptr;
  return std::make_unique<const PeerIdentity>(std::move(owner));
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here.
// m_peer, m_sent and m_owner are all computed from m_por, so m_por must stay declared ahead of
// them.
RpcProxyPtr::RpcProxyPtr(const std::string& porText, ThriftClientUtil& pool)
    : m_por(RegistryLookup::porFromString(porText)),
      m_pool(pool),
      m_peer(m_por),
      m_sent(sentPor(m_por)),
      m_owner(ownerOf(m_por)) {
  ZOA_TRACE(kTracePc, "RpcProxyPtr::RpcProxyPtr(" << text());
}

RpcProxyPtr::~RpcProxyPtr() { ZOA_TRACE(kTracePc, "RpcProxyPtr::~RpcProxyPtr(" << text()); }

std::string RpcProxyPtr::text() const { return RegistryLookup::porToString(m_por); }

std::string RpcProxyPtr::peerText() const {
  return m_por.serverInfo.ep.addr + ":" + std::to_string(m_por.serverInfo.ep.port) +
         ConnectionPool::attribute(m_por, "sec");
}

// Success returns from inside the try block; the code after the handlers is the common failure
// path. The send callable runs before call returns, so lambdas may capture the operation's locals
// by reference.
template <typename Send>
RpcProxyPtr::Failure RpcProxyPtr::call(const char* operation, const Send& send) const {
  BridgeServerClient* client = nullptr;
  Failure failure;
  // Counted before the borrow, so that a call that gets no connection counts as an outgoing one
  // too.
  BridgeFigures::countCallOut();
  try {
    client = m_pool.getConnection(m_por, m_peer);
    send(*client);
    // Once given back the connection may be lent to another thread: it must not be
    // given back a second time below.
    BridgeServerClient* done = client;
    client = nullptr;
    m_pool.releaseConnection(m_por, done);
    return failure;
  } catch (const TTransportException& e) {
    failure.kind = Failure::kTransport;
    BridgeFigures::countFailedOut(BridgeFigures::OutgoingFailure::kTransport);
    failure.code = static_cast<int32_t>(e.getType());
    failure.text = e.what();
    ZOA_TRACE_ALWAYS("*** RpcProxyPtr::" << operation << ", caught thrift transport exception, errCode="
                                         << failure.code << ", remote kernel has exited, errText="
                                         << boundedPeerText(failure.text));
    // An expired call deadline arrives as a transport exception as well: the kind stays
    // kTransport, and a further report naming the peer is added.
    if (CallDeadline::raisedBy(e)) CallDeadline::report(e, operation, peerText());
  } catch (const ThrException& e) {
    failure.kind = Failure::kBridge;
    BridgeFigures::countFailedOut(e.errorCode);
    failure.code = e.errorCode;
    failure.text = e.errorText;
    // One received message may name an endpoint that refuses many times over: its
    // failure is told once, and the repeats are counted for the message's end.
    failure.reported = failure.code != ThriftClientUtil::kCouldNotConnect ||
                       MessageConnectMemo::admitLine(&m_pool, m_peer.key);
    // admitLine stands behind the ||, so it is asked only about kCouldNotConnect; any other bridge
    // error is traced every time.
    if (failure.reported) {
      ZOA_TRACE_ALWAYS("*** RpcProxyPtr::" << operation << ", caught thrift bridge exception, errCode="
                                           << failure.code << ", errText=" << boundedPeerText(failure.text));
    }
  } catch (...) {
    // Code stays 0 and text empty here, which is why invoke's message for this kind gives only the
    // process id.
    failure.kind = Failure::kUnknown;
    BridgeFigures::countFailedOut(BridgeFigures::OutgoingFailure::kUnknown);
    ZOA_TRACE_ALWAYS("*** RpcProxyPtr::" << operation << ", caught unknown exception, internal error");
  }
  // Client is null here when the borrow threw or when giving the connection back threw. The return
  // comes before the close, so that nothing of this call is still on loan when the peer's
  // connections are closed.
  m_pool.releaseConnection(m_por, client);
  m_pool.closeConnections(m_por);
  return failure;
}

void RpcProxyPtr::addReference() const {
  ZOA_TRACE(kTracePc, "RpcProxyPtr::addReference(" << text());
  call("addReference", [this](BridgeServerClient& client) { client.addReference(sent()); });
}

void RpcProxyPtr::holdReference() const {
  ZOA_TRACE(kTracePc, "RpcProxyPtr::holdReference(" << text());
  // The held reference is for the text being written now: its reader, when known, goes
  // with the request, so that the owner releases the hold should that run never claim it.
  const PeerIdentity* reader = m_sent ? TextReaderScope::current() : nullptr;
  // Without m_sent the reader is not looked up, so a handle that sends no caller entries names no
  // reader either.
  if (reader == nullptr) {
    call("holdReference", [this](BridgeServerClient& client) { client.holdReference(sent()); });
    return;
  }
  // Copied for each hold, because the reader changes from text to text while m_sent is shared by
  // all threads using the handle.
  ZOA_POR forReader = sent();
  reader->addReaderEntries(forReader.serverInfo.attributes);
  call("holdReference", [&forReader](BridgeServerClient& client) { client.holdReference(forReader); });
}

void RpcProxyPtr::releaseReference() const {
  ZOA_TRACE(kTracePc, "RpcProxyPtr::releaseReference(" << text());
  call("releaseReference", [this](BridgeServerClient& client) { client.releaseReference(sent()); });
}

int32_t RpcProxyPtr::checkTypeCode(const std::string& tcName) const {
  ZOA_TRACE(kTracePc, "RpcProxyPtr::checkTypeCode(" << text() << "), tcName=" << tcName);
  int32_t answer = -1;
  const Failure failure = call("checkTypeCode", [&](BridgeServerClient& client) {
    answer = client.checkTypeCode(sent(), tcName);
  });
  // The kind decides, not the answer: the lambda may have stored an answer before giving the
  // connection back failed.
  return failure.kind == Failure::kNone ? answer : -1;
}

int32_t RpcProxyPtr::pushTypeCode(const std::string& tcName, const std::string& tcXML) const {
  ZOA_TRACE(kTracePc, "RpcProxyPtr::pushTypeCode(" << text() << "), tcName=" << tcName);
  int32_t answer = -1;
  const Failure failure = call("pushTypeCode", [&](BridgeServerClient& client) {
    answer = client.pushTypeCode(sent(), tcName, tcXML);
  });
  return failure.kind == Failure::kNone ? answer : -1;
}

int32_t RpcProxyPtr::getInterface(const std::string& intfName, std::string& sPOR) const {
  ZOA_TRACE(kTracePc, "RpcProxyPtr::getInterface(" << text() << "), intfName=" << intfName);
  int32_t result = -1;
  const Failure failure = call("getInterface", [&](BridgeServerClient& client) {
    // Read into a local first, so that an exception while the reply is being read leaves sPOR
    // alone. The result is taken before the move, after which the local's content is no longer
    // specified.
    std::string answer;
    client.getInterface(answer, sent(), intfName);
    result = answer.empty() ? 1 : 0;
    sPOR = std::move(answer);
  });
  return failure.kind == Failure::kNone ? result : -1;
}

int32_t RpcProxyPtr::invoke(int32_t methodIndex, const std::string& inVals, std::string& outVals) const {
  BlobStorage answer;
  const BlobPiece blob = BlobPieces::piece(inVals);
  const int32_t error = invoke(methodIndex, BlobPieces::of(blob), answer);
  // Not reached when the inner invoke raises: outVals then keeps its old content.
  outVals.assign(answer.view());
  return error;
}

int32_t RpcProxyPtr::invoke(int32_t methodIndex, const BlobPieces& inVals, ByteSink& outVals) const {
  ZOA_TRACE(kTracePc, "RpcProxyPtr::invoke(" << text() << "), methodIndex=" << methodIndex);
  int32_t error = 0;
  const Failure failure = call("invoke", [&](BridgeServerClient& client) {
    // Request and reply belong in one lambda: the connection goes back to the pool as soon as it
    // returns, and an unread reply would be met by the next borrower.
    InvokeMessages::send(client.getOutputProtocol().get(), sent(), methodIndex, inVals);
    error = InvokeMessages::receive(client.getInputProtocol().get(), outVals);
  });
  // A non-zero error from the peer is still a completed call and is returned; only a Failure leads
  // to the raise below.
  if (failure.kind == Failure::kNone) {
    ZOA_TRACE(kTracePc, "RpcProxyPtr::invoke(" << text() << "), methodIndex=" << methodIndex
                                               << ", error=" << error);
    if (traceOn(kTraceHd)) {
      // A reply never exceeds the transport's maximum message size, far below 2 GiB.
      const std::string_view bytes = outVals.bytes();
      const size_t length = std::min<size_t>(bytes.size(), std::numeric_limits<int32_t>::max());
      hexDump("RpcProxyPtr::invoke", bytes.data(), static_cast<int32_t>(length));
    }
    return error;
  }
  const int pid = static_cast<int>(processId());
  // The peer's text goes in whole, not through %s: it may hold a NUL byte.
  std::string message;
  // kNone has returned above, so default stands for kUnknown. A transport failure with code 3,
  // text "gone" and process id 42 reads "invoke: transport error, remote kernel has exited,
  // error=3, gone, myPID=42".
  switch (failure.kind) {
    case Failure::kTransport:
      message = printfText("invoke: transport error, remote kernel has exited, error=%d, ", failure.code) +
                boundedPeerText(failure.text) + printfText(", myPID=%d", pid);
      break;
    case Failure::kBridge:
      message = printfText("invoke: bridge error=%d, ", failure.code) + boundedPeerText(failure.text) +
                printfText(", myPID=%d", pid);
      break;
    default:
      message = printfText("invoke: bridge unknown error, myPID=%d", pid);
      break;
  }
  // Only the trace line depends on this test; the exception is raised either way.
  if (failure.reported || MessageConnectMemo::admitLine(&m_pool, m_peer.key)) {
    ZOA_TRACE_ALWAYS(message);
  }
  ZOASystemException_20 exception(BridgeErrors::kBridgeError, message, false);
  exception.raise("ZOAException");
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
