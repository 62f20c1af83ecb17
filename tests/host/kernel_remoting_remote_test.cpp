// GeneralRemotingRemoteService: configurable answers, routed invocation and its counters.
#include "ZOA/Services/GeneralRemotingRemoteService.h"

#include <gtest/gtest.h>

#include "ZOA/HostResultCodes.h"

namespace {

// A bare ZOABinary object that records the last invocation.
struct RecordingObject {
  // Must stay the first member: the invoke callback receives a pointer to this record and casts it
  // back to the RecordingObject around it.
  ZOABinaryObject record{};
  int32_t method = -1;
  void** args = nullptr;
  void* ret = nullptr;
  ZOAExceptionRecord* exc = nullptr;

  RecordingObject() {
    // The lambda captures nothing, so it converts to a plain function pointer; the object is
    // reached through self alone.
    record.invoke = [](ZOABinaryObject* self, int32_t m, void** a, void* r, ZOAExceptionRecord* e) {
      auto* o = reinterpret_cast<RecordingObject*>(self);
      o->method = m;
      o->args = a;
      o->ret = r;
      o->exc = e;
    };
  }
};

TEST(GeneralRemotingRemoteService, DefaultsAndConfiguredAnswers) {
  auto service = ZOA::makeService<ZOA::GeneralRemotingRemoteService>();
  EXPECT_FALSE(service->participatesInInvocation());
  // Asking for the status counts as a call, so this query and the one for 3 below make the
  // statusCallCount of 2. The routed counter stays separate and remains 0.
  EXPECT_EQ(service->remotingStatus(0).errorCode, 0u);
  service->setParticipatesInInvocation(true);
  service->setStatusErrorCode(17);
  EXPECT_TRUE(service->participatesInInvocation());
  EXPECT_EQ(service->remotingStatus(3).errorCode, 17u);
  EXPECT_EQ(service->statusCallCount(), 2);
  EXPECT_EQ(service->lastStatusQuery(), 3);
  EXPECT_EQ(service->routedCallCount(), 0);
}

TEST(GeneralRemotingRemoteService, RoutedInvocationReachesTheObjectUnchanged) {
  auto service = ZOA::makeService<ZOA::GeneralRemotingRemoteService>();
  RecordingObject object;
  void* args[2] = {nullptr, nullptr};
  int32_t ret = 0;
  ZOAExceptionRecord exc{};
  service->invokeRouted(&object.record, 4, args, &ret, &exc);
  // The pointers are compared by identity: the service must forward the caller's own argument
  // array, return slot and exception record, not copies.
  EXPECT_EQ(object.method, 4);
  EXPECT_EQ(object.args, args);
  EXPECT_EQ(object.ret, &ret);
  EXPECT_EQ(object.exc, &exc);
  EXPECT_EQ(service->routedCallCount(), 1);

  try {
    // The null object is refused before any call is made, and the message names the method index
    // that was asked for.
    service->invokeRouted(nullptr, 2, args, &ret, &exc);
    FAIL() << "a null object was accepted";
  } catch (const ZOA::ZOASystemException_20& e) {
    EXPECT_EQ(e.getCode(), ZOA::HostCodes::kInvalidArgument);
    EXPECT_EQ(e.getText(), "GeneralRemotingRemote::invokeRouted: no object to invoke method 2 on");
  }
  // A refused invocation is not counted, so the counter still shows only the successful one.
  EXPECT_EQ(service->routedCallCount(), 1);
}

}  // namespace
