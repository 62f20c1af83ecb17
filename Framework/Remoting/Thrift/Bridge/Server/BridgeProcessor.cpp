/*
 * Answers an `invoke` from arguments kept per thread and passes every other method to the
 * generated processor. A call runs in a fixed order: read the arguments, end the incoming message,
 * run the handler, then write and flush one reply. The handler's outcome picks the reply: outputs
 * or a ThrException go out as a REPLY, any other standard exception as a T_EXCEPTION message. The
 * event handler, if set, is told of the steps along the way.
 */
#include "Server/BridgeProcessor.h"

#include <exception>
#include <string>
#include <utility>

#include <thrift/TApplicationException.h>

#include "Frame/BridgeFigures.h"
#include "Marshal/OutgoingBlob.h"
#include "Protocol/InvokeMessages.h"
#include "Server/BridgeServerHandler.h"
#include "Server/InvokeArguments.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

using apache::thrift::protocol::TProtocol;

namespace {

constexpr const char kInvokeName[] = "invoke";
constexpr const char kInvokeFunction[] = "BridgeServer.invoke";

// Each connection is served on a thread of its own for its whole life, so a thread's
// arguments are its connection's.
InvokeArguments& connectionArguments() {
  // Built on the thread's first call and reused by later ones, so what read fills in is valid only
  // until the next call on the same thread.
  thread_local InvokeArguments arguments;
  return arguments;
}

// Gives back what an unusual request grew, on every way out of the call.
class TrimOnExit {
 public:
  explicit TrimOnExit(InvokeArguments& arguments) : m_arguments(arguments) {}
  ~TrimOnExit() { m_arguments.trim(); }
  TrimOnExit(const TrimOnExit&) = delete;
  TrimOnExit& operator=(const TrimOnExit&) = delete;

 private:
  InvokeArguments& m_arguments;
};

}  // namespace

// The cast gives null for any other handler, which selects the generated path in processInvoke.
// The raw pointer stays valid because the base holds the shared_ptr.
BridgeProcessor::BridgeProcessor(std::shared_ptr<BridgeServerIf> handler)
    : BridgeServerProcessor(handler), m_bridgeHandler(dynamic_cast<BridgeServerHandler*>(handler.get())) {}

bool BridgeProcessor::dispatchCall(TProtocol* iprot, TProtocol* oprot, const std::string& fname,
                                   int32_t seqid, void* callContext) {
  // Counted before the name is looked at, so calls to other or unknown methods count too.
  BridgeFigures::countCallIn();
  if (fname == kInvokeName) {
    processInvoke(seqid, iprot, oprot, callContext);
    return true;
  }
  return BridgeServerProcessor::dispatchCall(iprot, oprot, fname, seqid, callContext);
}

// The generated process_invoke, step for step, but for where the arguments are read to.
void BridgeProcessor::processInvoke(int32_t seqid, TProtocol* iprot, TProtocol* oprot,
                                    void* callContext) {
  void* ctx = nullptr;
  if (eventHandler_.get() != nullptr) ctx = eventHandler_->getContext(kInvokeFunction, callContext);
  // Hands the context back to the event handler on every way out, including a throw from the read
  // below.
  apache::thrift::TProcessorContextFreer freer(eventHandler_.get(), ctx, kInvokeFunction);
  if (eventHandler_.get() != nullptr) eventHandler_->preRead(ctx, kInvokeFunction);

  InvokeArguments& args = connectionArguments();
  TrimOnExit trim(args);
  // Outside the try block: a request that cannot be read gets no exception reply from here, and
  // the error goes to the caller.
  args.read(iprot);
  iprot->readMessageEnd();
  uint32_t bytes = iprot->getTransport()->readEnd();
  if (eventHandler_.get() != nullptr) eventHandler_->postRead(ctx, kInvokeFunction, bytes);

  BridgeServer_invoke_result result;
  // The reply's outputs, and the values it lends blocks from, until the reply is sent.
  OutgoingBlob outVals;
  try {
    if (m_bridgeHandler != nullptr) {
      // Only the error flag lands in result; the outputs stay in outVals, so result.success alone
      // would make an incomplete reply on this path.
      result.success.error = m_bridgeHandler->invokeInto(args.zoaPor(), args.methodIndex(), args.inVals(), outVals);
    } else {
      iface_->invoke(result.success, args.zoaPor(), args.methodIndex(), std::string(args.inVals()));
    }
    result.__isset.success = true;
  } catch (ThrException& te) {
    result.te = std::move(te);
    result.__isset.te = true;
  } catch (const std::exception& e) {
    if (eventHandler_.get() != nullptr) eventHandler_->handlerError(ctx, kInvokeFunction);
    apache::thrift::TApplicationException x(e.what());
    oprot->writeMessageBegin(kInvokeName, apache::thrift::protocol::T_EXCEPTION, seqid);
    x.write(oprot);
    oprot->writeMessageEnd();
    oprot->getTransport()->writeEnd();
    oprot->getTransport()->flush();
    // The exception reply is already flushed; going on would write a second reply for the same
    // call.
    return;
  }

  if (eventHandler_.get() != nullptr) eventHandler_->preWrite(ctx, kInvokeFunction);
  oprot->writeMessageBegin(kInvokeName, apache::thrift::protocol::T_REPLY, seqid);
  if (m_bridgeHandler != nullptr && result.__isset.success) {
    InvokeMessages::writeResult(oprot, result.success.error, outVals.pieces());
  } else {
    // Serves a ThrException from either handler, and the success of another handler, whose outputs
    // are in result itself.
    result.write(oprot);
  }
  oprot->writeMessageEnd();
  bytes = oprot->getTransport()->writeEnd();
  oprot->getTransport()->flush();
  if (eventHandler_.get() != nullptr) eventHandler_->postWrite(ctx, kInvokeFunction, bytes);
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
