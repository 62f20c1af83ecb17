#pragma once
// The identity that a program's bridge serves its kwe transport 'W' with (and the
// certificate of 'S'), published through "Resource" and "CertDir" before the bridge
// starts, so that the children the program starts afterwards inherit it too:
//   kUnlessConfigured  a program's own: the resource directory given on its command line
//                      becomes "Resource"; otherwise a configured "Resource" stays; without
//                      one, a throwaway identity is made for the run and published as
//                      "Resource" and, unless "CertDir" is set, as "CertDir".
//   kThrowaway         tests, benchmarks and the soak: a throwaway identity whatever is
//                      configured, published as both, so that every process of the run
//                      trusts every other and no deployment of the machine takes part.
// A throwaway identity's directory goes with this object: keep it until every server that
// reads the identity (the children's included) has stopped. Sets environment variables, so
// set up before any thread starts. Header-only; not thread-safe (one owner).
//
//   zoahost::BridgeIdentity identity;
//   if (!identity.setUp(zoahost::BridgeIdentity::Policy::kUnlessConfigured, "", &error)) ...
#include <cstdlib>
#include <memory>
#include <string>

#include "zoahost/ThrowawayIdentity.h"

namespace zoahost {

class BridgeIdentity {
 public:
  enum class Policy { kUnlessConfigured, kThrowaway };

  BridgeIdentity() = default;
  BridgeIdentity(const BridgeIdentity&) = delete;
  BridgeIdentity& operator=(const BridgeIdentity&) = delete;

  // `resourceDir` is the command line's directory, empty for none (kUnlessConfigured
  // only). False with *error set ("cannot generate a throwaway identity: <why>") when a
  // throwaway identity was needed and could not be made.
  bool setUp(Policy policy, const std::string& resourceDir, std::string* error) {
    if (policy == Policy::kUnlessConfigured) {
      if (!resourceDir.empty()) {
        ::setenv("Resource", resourceDir.c_str(), 1);
        return true;
      }
      if (std::getenv("Resource")) return true;
    }
    std::string why;
    m_throwaway = ThrowawayIdentity::create(&why);
    if (!m_throwaway) {
      *error = "cannot generate a throwaway identity: " + why;
      return false;
    }
    const bool replace = policy == Policy::kThrowaway;
    ::setenv("Resource", m_throwaway->resourceDir().c_str(), 1);
    ::setenv("CertDir", m_throwaway->certificatesDir().c_str(), replace ? 1 : 0);
    return true;
  }

  // The identity made for this run; null when a configured one serves.
  const ThrowawayIdentity* throwaway() const { return m_throwaway.get(); }

 private:
  std::unique_ptr<ThrowawayIdentity> m_throwaway;
};

}  // namespace zoahost
