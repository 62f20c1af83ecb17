#pragma once
// The host's environment registry: the (implementation name, interface name) pairs
// whose objects bridges must offer over their secure transport. The pairs come from
// the deployment, so every name is checked before it is accepted. Thread-safe: the
// list is guarded by m_mutex.
#include <string>
#include <utility>
#include <vector>

#include "ZOA/CountedRef.h"
#include "ZOA/Framework/HostInterfaces.h"
#include "ZOA/Mutex_20_0.h"
#include "ZOA/ServiceObject.h"
#include "ZOA/ZOAException_20.h"

namespace ZOA {

class EnvironmentRegistryService : public ServiceObject<ZOAIEnvironmentRegistryInterface> {
 public:
  static constexpr const char* serviceName() { return "ZOA.Framework.EnvironmentRegistry"; }
  using NamePair = std::pair<std::string, std::string>;  // implementation, interface

  EnvironmentRegistryService() = default;  // nothing is secure
  // The pairs of the file named by ZOA_SECURE_NAME_PAIRS_FILE followed by those of
  // ZOA_SECURE_NAME_PAIRS; raises ZOASystemException_20 (HostCodes::kConfigurationError)
  // for malformed input, so that a deployment never runs with part of its list.
  static CountedRef<EnvironmentRegistryService> fromEnvironment();

  // "Impl:Intf,Impl2:*,*:*": entries separated by ',', blanks around entries ignored,
  // empty entries skipped. `origin` names the source in error texts.
  static std::vector<NamePair> parsePairList(const std::string& text, const std::string& origin);
  // One pair per line, "Impl Intf" or "Impl:Intf"; '#' starts a comment; blank lines
  // are skipped. `origin` (usually the path) names the source in error texts.
  static std::vector<NamePair> parsePairText(const std::string& text, const std::string& origin);
  // Reads a regular file of at most 1 MiB and parses it as above.
  static std::vector<NamePair> parsePairFile(const std::string& path);
  // A name is "*" or 1 to 256 printable ASCII characters without blanks, ':', ',', '#'
  // or '*'. Raises (HostCodes::kConfigurationError) naming `where` otherwise.
  static void checkName(const std::string& name, const std::string& where);

  // Replaces the list; every name is checked first (HostCodes::kInvalidArgument).
  void setSecureNamePairs(std::vector<NamePair> pairs);
  std::vector<NamePair> getSecureNamePairs() override;

 private:
  ~EnvironmentRegistryService() override = default;

  mutable ZOA::Threading::Mutex_20_0 m_mutex;
  std::vector<NamePair> m_pairs ZOA_GUARDED_BY(m_mutex);
};

}  // namespace ZOA
