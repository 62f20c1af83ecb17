/*
 * Sets one variable to a series of texts and checks both readers: one returns the text as it
 * stands, the other splits it at colons, dropping empty pieces but keeping blanks.
 */
#include "ZOA/ZOAEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ZOAEnv, ValuesComeFromTheEnvironmentAndListsSplitAtColons) {
  const char* name = "ZOA_UTIL_TEST_ENV";
  const struct {
    const char* value;
    std::vector<std::string> list;
  } cases[] = {
      {"/etc/certs", {"/etc/certs"}},
      {"a:b:c", {"a", "b", "c"}},
      {"::a::b:", {"a", "b"}},
      {":", {}},
      {"", {}},
      {"with space: x", {"with space", " x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(setenv(name, c.value, 1), 0);
    EXPECT_EQ(ZOA::getZOAEnvValue_20_0(name), c.value);
    EXPECT_EQ(ZOA::getZOAEnv_20_0(name), c.list);
  }
  // An unset variable reads the same as an empty one.
  unsetenv(name);
  EXPECT_EQ(ZOA::getZOAEnvValue_20_0(name), "");
  EXPECT_TRUE(ZOA::getZOAEnv_20_0(name).empty());
}

}  // namespace
