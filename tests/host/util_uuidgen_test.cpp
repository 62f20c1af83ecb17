/*
 * Checks that generating a UUID from a text is repeatable, tells near-identical texts apart and
 * gives neither a null nor a reserved identifier. The second test takes ten host interface types
 * from the type code cache and compares the identifier each one carries with the one its name
 * would generate.
 */
#include "ZOA/UUIDGen.h"

#include <gtest/gtest.h>

#include <set>

#include "ZOA/TypeCodeCache.h"

namespace {

TEST(UUIDGen, SameTextSameUUIDAndDistinctTextsDistinctUUIDs) {
  EXPECT_EQ(ZOA::genUUID_20_0("Calc:ZOA.Demo.ICalculator"), ZOA::genUUID_20_0("Calc:ZOA.Demo.ICalculator"));
  std::set<ZOA::ZOAUUID> seen;
  const char* texts[] = {"", "a", "A", "a ", "ab", "ba", "Calc:*", "*:*", "ZOA.Int32", "ZOA.Int64"};
  for (const char* t : texts) {
    ZOA::ZOAUUID u = ZOA::genUUID_20_0(t);
    EXPECT_FALSE(u.isNull()) << t;
    EXPECT_FALSE(ZOA::isReservedUUID(u)) << t;
    // Equal UUIDs collapse in the set, so the size check after the loop fails if two of the ten
    // texts collide.
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), sizeof(texts) / sizeof(texts[0]));
}

TEST(UUIDGen, HostInterfaceIdentifiersAreReservedAndNeverGenerated) {
  // The reserved identifiers are exactly those of the built-in host interfaces; their
  // names hash to something else.
  int reserved = 0;
  for (const char* name :
       {"ZOA.ZOAIService", "ZOA.Framework.ZOAIKernelAccess", "ZOA.Framework.Logger.ZOAILogger",
        "ZOA.Framework.Remoting.ZOAIGeneralRemotingRemote", "ZOA.Framework.Remoting.ZOAIEnvironmentRegistry",
        "ZOA.Framework.Remoting.ZOAIGeneralRemoting", "ZOA.Framework.Remoting.ZOAIKernelListener",
        "ZOA.Framework.ZOAISecurityManager", "ZOA.Framework.ZOAIServiceProvider",
        "ZOA.Framework.ZOAIMsgTableManager"}) {
    ZOA::TypeCodeRef tc = ZOA::getCachedTypeCode_20_0(name);
    ASSERT_TRUE(tc) << name;
    reserved += ZOA::isReservedUUID(tc->getUUID());
    EXPECT_NE(ZOA::genUUID_20_0(name), tc->getUUID()) << name;
  }
  EXPECT_EQ(reserved, 10);
  // An identifier outside the built-in set has to be refused.
  EXPECT_FALSE(ZOA::isReservedUUID({0x2f3e0c2315203494ULL, 0x97dd8c68fad5821fULL}));
}

}  // namespace
