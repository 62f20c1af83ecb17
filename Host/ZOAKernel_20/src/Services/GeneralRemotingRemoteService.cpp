/*
 * Answers remoting status queries from a stored code and passes routed calls on to their target
 * object, counting both kinds of call in atomics so that no lock is needed.
 */
#include "ZOA/Services/GeneralRemotingRemoteService.h"

#include "ZOA/HostResultCodes.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

ZOAResult_20_0 GeneralRemotingRemoteService::remotingStatus(int32_t query) {
  m_lastQuery.store(query);
  m_statusCalls.fetch_add(1);
  return ZOAResult_20_0::error(m_statusCode.load());
}

void GeneralRemotingRemoteService::invokeRouted(ZOABinaryObject* object, int32_t methodIndex, void** args,
                                                void* returnSpace, ZOAExceptionRecord* exception) {
  if (!object || !object->invoke) {
    raiseSystemException(HostCodes::kInvalidArgument,
                         "GeneralRemotingRemote::invokeRouted: no object to invoke method " +
                             std::to_string(methodIndex) + " on");
  }
  // Counted after the check and before the call, so refused calls do not count but calls that fail
  // in the target do.
  m_routedCalls.fetch_add(1);
  object->invoke(object, methodIndex, args, returnSpace, exception);
}

}  // namespace ZOA
