#include "Server/GuardedProcessor.h"

#include <exception>
#include <utility>

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>

#include "Frame/BridgeFigures.h"
#include "Frame/MessageConnectMemo.h"
#include "Frame/Trace.h"

namespace ZOA {
namespace Framework {
namespace Remoting {
namespace ThriftRpc {

GuardedProcessor::GuardedProcessor(std::shared_ptr<apache::thrift::TProcessor> processor)
    : m_processor(std::move(processor)) {}

bool GuardedProcessor::process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
                               std::shared_ptr<apache::thrift::protocol::TProtocol> out,
                               void* connectionContext) {
  // Everything one message causes (its values read, the call made, its values
  // destroyed) happens inside this call, on this thread.
  MessageConnectMemo memo;
  try {
    return m_processor->process(std::move(in), std::move(out), connectionContext);
  } catch (const apache::thrift::protocol::TProtocolException&) {
    BridgeFigures::countFailedIn(BridgeFigures::IncomingFailure::kRefusedMessage);
    throw;  // as every Thrift exception below
  } catch (const apache::thrift::TException&) {
    throw;  // the connection loop reports these and ends the connection itself
  } catch (const std::exception& e) {
    BridgeFigures::countFailedIn(BridgeFigures::IncomingFailure::kConnectionClosed);
    ZOA_TRACE_ALWAYS("*** GuardedProcessor::process: connection closed after an exception: "
                     << e.what());
  } catch (...) {
    BridgeFigures::countFailedIn(BridgeFigures::IncomingFailure::kConnectionClosed);
    ZOA_TRACE_ALWAYS("*** GuardedProcessor::process: connection closed after an unknown exception");
  }
  return false;
}

}  // namespace ThriftRpc
}  // namespace Remoting
}  // namespace Framework
}  // namespace ZOA
