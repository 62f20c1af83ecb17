/*
 * Checks that raising an exception throws its most derived class, even through a base reference,
 * and that code, text and flag arrive intact.
 */
#include "ZOA/ZOAException_20.h"

#include <gtest/gtest.h>

namespace {

TEST(ZOAException, RaiseThrowsTheMostDerivedClassWithItsName) {
  try {
    ZOA::ZOASystemException_20 e(2026000000, "ThriftRpcBridge: failure", false);
    ZOA::ZOAException_20& base = e;
    base.raise("ZOAException");  // virtual: still the system exception
    FAIL() << "raise returned";
  } catch (const ZOA::ZOASystemException_20& e) {
    EXPECT_EQ(e.getCode(), 2026000000);
    EXPECT_EQ(e.getText(), "ThriftRpcBridge: failure");
    // The name is the argument given to raise, not the class of the exception;
    // raiseSystemException below reports the same name without being given one.
    EXPECT_EQ(e.getName(), "ZOAException");
    EXPECT_STREQ(e.what(), "ThriftRpcBridge: failure");
    EXPECT_FALSE(e.flag());
  }
  try {
    ZOA::raiseSystemException(7, "seven");
  } catch (const ZOA::ZOAException_20& e) {
    EXPECT_NE(dynamic_cast<const ZOA::ZOASystemException_20*>(&e), nullptr);
    EXPECT_EQ(e.getName(), "ZOAException");
    EXPECT_EQ(e.getCode(), 7);
  }
  EXPECT_THROW(ZOA::ZOAException_20(1, "plain").raise("Other"), ZOA::ZOAException_20);
}

}  // namespace
