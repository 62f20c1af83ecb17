// The one identity set-up of every program that loads the bridge: which "Resource" and
// "CertDir" the bridge (and the children that inherit them) see, for every mix of a
// command line's directory and a configured environment.
#include "zoahost/BridgeIdentity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/ScopedEnv.h"

namespace {

using zoahost::BridgeIdentity;
using zoatest::ScopedEnv;

// A variable's value, "(unset)" when it has none.
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "(unset)";
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TEST(BridgeIdentity, ConfiguredIdentitiesStayAndAThrowawayOneFillsOnlyWhatIsMissing) {
  // "T" in the expectations stands for the throwaway identity's resource directory.
  struct Case {
    const char* what;
    BridgeIdentity::Policy policy;
    const char* given;     // the command line's directory, "" for none
    const char* resource;  // configured before, null for unset
    const char* certDir;
    const char* resourceAfter;
    const char* certDirAfter;
  } cases[] = {
      {"a given directory, nothing configured", BridgeIdentity::Policy::kUnlessConfigured, "/given", nullptr,
       nullptr, "/given", "(unset)"},
      {"a given directory wins over the configured one", BridgeIdentity::Policy::kUnlessConfigured, "/given",
       "/configured", "/certs", "/given", "/certs"},
      {"a configured Resource stays", BridgeIdentity::Policy::kUnlessConfigured, "", "/configured", nullptr,
       "/configured", "(unset)"},
      {"nothing configured: throwaway for both", BridgeIdentity::Policy::kUnlessConfigured, "", nullptr, nullptr,
       "T", "T/certificates"},
      {"a configured CertDir stays beside a throwaway Resource", BridgeIdentity::Policy::kUnlessConfigured, "",
       nullptr, "/certs", "T", "/certs"},
      {"tests, benchmarks, soak: throwaway whatever is configured", BridgeIdentity::Policy::kThrowaway, "",
       "/configured", "/certs", "T", "T/certificates"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv resource("Resource", c.resource);
    ScopedEnv certDir("CertDir", c.certDir);
    std::string made;
    {
      BridgeIdentity identity;
      std::string error;
      ASSERT_TRUE(identity.setUp(c.policy, c.given, &error)) << error;
      const bool throwaway = std::string(c.resourceAfter) == "T";
      ASSERT_EQ(identity.throwaway() != nullptr, throwaway);
      auto expected = [&](const std::string& value) {
        return throwaway && value.rfind("T", 0) == 0 ? identity.throwaway()->resourceDir() + value.substr(1)
                                                     : value;
      };
      EXPECT_EQ(env("Resource"), expected(c.resourceAfter));
      EXPECT_EQ(env("CertDir"), expected(c.certDirAfter));
      if (throwaway) {
        made = identity.throwaway()->resourceDir();
        EXPECT_TRUE(exists(made + "/certificates/kwe_public_cert.pem"));
        EXPECT_TRUE(exists(made + "/certificates/user_private_key.pem"));
      }
    }
    if (!made.empty()) {
      EXPECT_FALSE(exists(made)) << "the throwaway identity outlived its owner";
    }
  }
}

}  // namespace
