#pragma once
// Host configuration values, read from the process environment so that a deployment
// configures the bridge the usual way (TbCnxnPoolSize, CertDir, Resource, ...).
#include <string>
#include <vector>

namespace ZOA {
// The value as text, empty when unset.
std::string getZOAEnvValue_20_0(const std::string& name);
// The value split at ':' into a list (empty entries dropped); empty when unset.
std::vector<std::string> getZOAEnv_20_0(const std::string& name);
}  // namespace ZOA
