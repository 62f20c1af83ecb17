// interfaceCast and its failure texts; ServiceObject's interface faces and counting.
#include "ZOA/InterfaceCast.h"

#include <gtest/gtest.h>

#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/ServiceObject.h"

namespace {

// The messages share a fixed beginning, so a row holds just the part that depends on the status.
struct CastTextCase {
  int32_t status;
  const char* suffix;
};

// Statuses 1 to 4 have texts of their own. From 10000 to 59999 the ten-thousands digit names the
// bridge, so 19999 is still CORBA and 20001 is C++. 9999 and 60000 lie just outside that range and
// get the general text, as do 0 and negative values: -10001 must not be taken for a bridge error.
TEST(InterfaceCastFailureText, EveryStatusBranch) {
  const CastTextCase cases[] = {
      {1, " failed. Object does not implement the desired interface."},
      {2, " failed. The typecode for the interface could not be loaded"},
      {3, " failed. Cannot allocate a version 1 proxy."},
      {4, " failed. Cannot allocate a version 2 proxy."},
      {10000, " failed. Internal CORBA bridge error=10000"},
      {19999, " failed. Internal CORBA bridge error=19999"},
      {20001, " failed. Internal C++ bridge error=20001"},
      {30002, " failed. Internal Java bridge error=30002"},
      {40003, " failed. Internal .NET bridge error=40003"},
      {59999, " failed. Internal Python bridge error=59999"},
      {5, " failed (error=5)"},
      {9999, " failed (error=9999)"},
      {60000, " failed (error=60000)"},
      {0, " failed (error=0)"},
      {-1, " failed (error=-1)"},
      {-10001, " failed (error=-10001)"},
  };
  for (const CastTextCase& c : cases) {
    EXPECT_EQ(ZOA::interfaceCastFailureText("ZOA.Framework.ZOAIMsgTableManager", c.status),
              std::string("Cast from interface ZOA.ZOAIService to ZOA.Framework.ZOAIMsgTableManager") + c.suffix)
        << "status " << c.status;
  }
}

// The code is 2010000000 plus the status. 137483647 is the largest status that fits, giving
// exactly 2147483647; one more stays at that value instead of overflowing. The smallest status
// gives 2010000000 - 2147483648 = -137483648, so the lower end needs no limit.
TEST(InterfaceCastErrorCode, AddsTheStatusUnlessTheSumLeavesThe32BitRange) {
  const struct {
    int32_t status;
    int32_t code;
  } cases[] = {
      {1, 2010000001},          {59999, 2010059999},
      {-1, 2009999999},         {-2147483647 - 1, -137483648},
      {137483647, 2147483647},  {137483648, 2147483647},
      {2147483647, 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(ZOA::interfaceCastErrorCode(c.status), c.code) << c.status;
}

// A service that answers every cast with one status.
class Refusing : public ZOA::ZOAIService {
 public:
  // The object lives on the test's stack, so the two counting methods do nothing and nothing is
  // ever deleted through them.
  explicit Refusing(int32_t status) : m_status(status) {}
  void addReference() override {}
  void releaseReference() override {}
  int32_t queryInterface(const ZOA::ZOAUUID&, void** out) override {
    *out = nullptr;
    return m_status;
  }

 private:
  int32_t m_status;
};

// 2010000000 + 2147483647 does not fit in 32 bits, so the code stops at the largest value. The
// message still carries the status itself.
TEST(InterfaceCast, AStatusBeyondTheCodeRangeRaisesTheLargestCode) {
  Refusing service(2147483647);
  try {
    ZOA::interfaceCast<ZOA::ZOAILoggerInterface>(&service, true);
    FAIL() << "expected a system exception";
  } catch (const ZOA::ZOASystemException_20& e) {
    EXPECT_EQ(e.getCode(), 2147483647);
    EXPECT_EQ(e.getText(), "Cast from interface ZOA.ZOAIService to ZOA.Framework.Logger.ZOAILogger failed "
                           "(error=2147483647)");
  }
}

// A service with two interfaces; it reports its destruction.
class TwoFaced : public ZOA::ServiceObject<ZOA::ZOAILoggerInterface, ZOA::ZOAIEnvironmentRegistryInterface> {
 public:
  explicit TwoFaced(bool* destroyed) : m_destroyed(destroyed) {}
  ZOAResult_20_0 log(const std::string&, int32_t level) override {
    // Returns the level as the error code, so a caller can tell that its call and argument arrived
    // at this object through the logger face.
    return ZOAResult_20_0::error(static_cast<uint32_t>(level));
  }
  std::vector<std::pair<std::string, std::string>> getSecureNamePairs() override { return {{"Impl", "Intf"}}; }

 private:
  // Being private, the destructor rules out stack objects and a delete from outside the class, so
  // the object ends through its reference count. The flag is how the tests see that moment.
  ~TwoFaced() override { *m_destroyed = true; }
  // Points to a flag in the test, which has to outlive the last reference.
  bool* m_destroyed;
};

TEST(InterfaceCast, EachImplementedInterfaceYieldsItsFaceAndCounts) {
  bool destroyed = false;
  ZOA::CountedRef<TwoFaced> service = ZOA::makeService<TwoFaced>(&destroyed);
  // retain() adds a reference for base, independent of the one service holds.
  ZOA::CountedRef<ZOA::ZOAIService> base = ZOA::CountedRef<ZOA::ZOAIService>::retain(service->asService());

  ZOA::CountedRef<ZOA::ZOAILoggerInterface> logger = ZOA::interfaceCast<ZOA::ZOAILoggerInterface>(base.get(), true);
  ASSERT_TRUE(logger);
  EXPECT_EQ(logger->log("x", 7).errorCode, 7u);
  auto registry = ZOA::interfaceCast<ZOA::ZOAIEnvironmentRegistryInterface>(base.get(), true);
  ASSERT_TRUE(registry);
  EXPECT_EQ(registry->getSecureNamePairs().at(0).first, "Impl");
  auto again = ZOA::interfaceCast<ZOA::ZOAIService>(registry.get(), true);
  // Casting back to ZOAIService from another face gives the same pointer as asService(), so that
  // pointer can serve as the identity of the object.
  EXPECT_EQ(again.get(), service->asService());

  // Every cast above took its own reference: the object lives until the last goes.
  service.reset();
  base.reset();
  logger.reset();
  again.reset();
  EXPECT_FALSE(destroyed);
  // registry was obtained through a different interface than the object was created with, yet
  // releasing it ends the object: the faces share one count.
  registry.reset();
  EXPECT_TRUE(destroyed);
}

TEST(InterfaceCast, MissingInterfaceRaisesOrYieldsEmpty) {
  bool destroyed = false;
  {
    // service goes out of scope at the end of this block with the only proper reference. A
    // reference leaked by one of the failed casts would keep the object alive and destroyed false.
    ZOA::CountedRef<TwoFaced> service = ZOA::makeService<TwoFaced>(&destroyed);
    EXPECT_FALSE(ZOA::interfaceCast<ZOA::ZOAIMsgTableManagerInterface>(service->asService(), false));
    try {
      ZOA::interfaceCast<ZOA::ZOAIMsgTableManagerInterface>(service->asService(), true);
      FAIL() << "expected a system exception";
    } catch (const ZOA::ZOASystemException_20& e) {
      // Status 1, for an interface that is not implemented, added to the base 2010000000.
      EXPECT_EQ(e.getCode(), 2010000001);
      EXPECT_EQ(e.getText(),
                "Cast from interface ZOA.ZOAIService to ZOA.Framework.ZOAIMsgTableManager failed. Object does not "
                "implement the desired interface.");
      EXPECT_EQ(e.getName(), "ZOAException");
    }
  }
  EXPECT_TRUE(destroyed) << "failed casts take no reference";
  // A null source follows the same rule as a missing interface: the flag decides between an
  // exception and an empty reference.
  EXPECT_THROW(ZOA::interfaceCast<ZOA::ZOAILoggerInterface>(nullptr, true), ZOA::ZOASystemException_20);
  EXPECT_FALSE(ZOA::interfaceCast<ZOA::ZOAILoggerInterface>(nullptr, false));
}

}  // namespace
