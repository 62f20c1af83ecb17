// The processor event handler: after each releaseReference reply it asks the host's
// remoting-remote interface for its status and lets the interface go once the host
// answers 0; a process without a kernel id holds nothing.
#include <gtest/gtest.h>

#include <atomic>

#include "Server/TPEventHandler.h"
#include "ZOA/Kernel.h"

namespace {

namespace tr = ZOA::Framework::Remoting::ThriftRpc;
using ZOA::CountedRef;
using ZOA::ZOAIGeneralRemotingRemoteInterface;

// Counts its references and status calls; answers the status with a chosen code.
class StubRemoting : public ZOAIGeneralRemotingRemoteInterface {
 public:
  void addReference() override { ++refs; }
  // Reaching zero frees nothing: the stub is a plain member of the fixture, which outlives the
  // handlers local to each test body, so the count can still be read after a handler is gone.
  void releaseReference() override { --refs; }
  int32_t queryInterface(const ZOA::ZOAUUID&, void**) override { return 1; }
  ::ZOAResult_20_0 remotingStatus(int32_t query) override {
    ++calls;
    lastQuery = query;
    ::ZOAResult_20_0 result{};
    result.errorCode = answer;
    return result;
  }
  bool participatesInInvocation() override { return false; }
  void invokeRouted(::ZOABinaryObject*, int32_t, void**, void*,
                    ::ZOAExceptionRecord*) override {}

  std::atomic<int> refs{1};  // the test's own reference
  std::atomic<int> calls{0};
  int32_t lastQuery = -1;
  uint32_t answer = 0;
};

class TPEventHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override { m_savedKernelId = ZOA::Kernel::instance().kernelId(); }
  // The kernel id belongs to the process-wide Kernel instance, so a value left behind would leak
  // into later tests in the same process.
  void TearDown() override { ZOA::Kernel::instance().setKernelId(m_savedKernelId); }
  CountedRef<ZOAIGeneralRemotingRemoteInterface> ref() {
    // Retaining adds a reference for the handler to own: refs goes from 1 to 2, and a balanced
    // release brings it back to 1.
    return CountedRef<ZOAIGeneralRemotingRemoteInterface>::retain(&stub);
  }
  StubRemoting stub;
  uint32_t m_savedKernelId = 0;
};

TEST_F(TPEventHandlerTest, HoldsNothingWithoutAKernelId) {
  ZOA::Kernel::instance().setKernelId(0);
  {
    tr::TPEventHandler handler(ref());
    EXPECT_FALSE(handler.holdsRemoting());
    // The reference passed in has already been given back (1, 2, then 1), not kept until
    // destruction.
    EXPECT_EQ(stub.refs, 1);
    handler.postWrite(nullptr, "BridgeServer.releaseReference", 10);
    EXPECT_EQ(stub.calls, 0);
  }
  // A second release in the destructor would show here as 0.
  EXPECT_EQ(stub.refs, 1);
}

TEST_F(TPEventHandlerTest, AsksTheHostAfterEachReleaseUntilItAnswersZero) {
  ZOA::Kernel::instance().setKernelId(0x1234);
  tr::TPEventHandler handler(ref());
  ASSERT_TRUE(handler.holdsRemoting());
  EXPECT_EQ(stub.refs, 2);

  // Near misses: other methods, the right name with a suffix, and the method without its service
  // prefix. A prefix or substring match would raise calls above 0.
  for (const char* other : {"BridgeServer.addReference", "BridgeServer.invoke",
                            "BridgeServer.releaseReferenceX", "releaseReference"}) {
    handler.postWrite(nullptr, other, 10);
  }
  // A null method name must be tolerated and must not count as a release.
  handler.postWrite(nullptr, nullptr, 0);
  EXPECT_EQ(stub.calls, 0);

  stub.answer = 7;
  handler.postWrite(nullptr, "BridgeServer.releaseReference", 10);
  handler.postWrite(nullptr, "BridgeServer.releaseReference", 10);
  EXPECT_EQ(stub.calls, 2);
  // lastQuery starts at -1, so 0 here shows that the handler really passed 0.
  EXPECT_EQ(stub.lastQuery, 0);
  EXPECT_TRUE(handler.holdsRemoting());

  stub.answer = 0;
  handler.postWrite(nullptr, "BridgeServer.releaseReference", 10);
  EXPECT_EQ(stub.calls, 3);
  EXPECT_FALSE(handler.holdsRemoting());
  // The handler is still alive, so the drop from 2 to 1 happened inside postWrite.
  EXPECT_EQ(stub.refs, 1);

  // With the interface gone, a further release reply must not reach the stub; calls would
  // otherwise become 4.
  handler.postWrite(nullptr, "BridgeServer.releaseReference", 10);
  EXPECT_EQ(stub.calls, 3);
}

TEST_F(TPEventHandlerTest, ReleasesItsReferenceWhenDestroyed) {
  ZOA::Kernel::instance().setKernelId(1);
  { tr::TPEventHandler handler(ref()); EXPECT_EQ(stub.refs, 2); }
  EXPECT_EQ(stub.refs, 1);
}

}  // namespace
