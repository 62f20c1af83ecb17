#pragma once
// The host's remoting hook that bridges consult: whether incoming invocations are
// routed through the host, the status call a bridge makes after a peer released a
// reference, and the routed invocation itself. Its behaviour is configurable and its
// calls are counted, so that a host program or a test can see what a bridge did.
// Thread-safe: configuration and counters are atomics.
#include <atomic>
#include <cstdint>

#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/ServiceObject.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

class GeneralRemotingRemoteService : public ServiceObject<ZOAIGeneralRemotingRemoteInterface> {
 public:
  static constexpr const char* serviceName() { return "ZOA.Framework.GeneralRemotingRemote"; }

  GeneralRemotingRemoteService() = default;  // does not participate; status 0

  void setParticipatesInInvocation(bool participates) { m_participates.store(participates); }
  bool participatesInInvocation() override { return m_participates.load(); }

  // The errorCode that remotingStatus answers from now on.
  void setStatusErrorCode(uint32_t code) { m_statusCode.store(code); }
  ZOAResult_20_0 remotingStatus(int32_t query) override;

  // Calls object->invoke(object, ...). A null object raises ZOASystemException_20
  // (HostCodes::kInvalidArgument): there is no object whose record could be filled.
  void invokeRouted(ZOABinaryObject* object, int32_t methodIndex, void** args, void* returnSpace,
                    ZOAExceptionRecord* exception) override;

  int64_t statusCallCount() const { return m_statusCalls.load(); }
  int32_t lastStatusQuery() const { return m_lastQuery.load(); }
  int64_t routedCallCount() const { return m_routedCalls.load(); }

 private:
  ~GeneralRemotingRemoteService() override = default;

  std::atomic<bool> m_participates{false};
  std::atomic<uint32_t> m_statusCode{0};
  std::atomic<int64_t> m_statusCalls{0};
  std::atomic<int32_t> m_lastQuery{0};
  std::atomic<int64_t> m_routedCalls{0};
};

}  // namespace ZOA
