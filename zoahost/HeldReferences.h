#pragma once
// The references that zoahost serve holds on its own exports for its whole run. A text
// that getLangProxy hands out carries no count: the stub it names lives until its first
// holder's last release, so a client that did what docs/wire.md says (addReference,
// its calls, releaseReference) would end the object for every client after it. serve
// therefore takes one reference of its own on each export, the way any peer does (an
// addReference to the server the text names, its own), and gives them back at its stop,
// before the servers go: then the counts return to where they were before the exports,
// whatever number of clients came and went. Main thread only; not thread-safe.
#include <string>
#include <vector>

#include "BridgeServer_types.h"

namespace zoahost {

class HeldReferences {
 public:
  HeldReferences() = default;
  HeldReferences(const HeldReferences&) = delete;
  HeldReferences& operator=(const HeldReferences&) = delete;

  // One reference on the object of `referenceText`, which this process's bridge has just
  // handed out; false with *error set when its server did not take it.
  bool hold(const std::string& referenceText, std::string* error);

  // Gives every reference back, in the order they were taken; the failures, one line each
  // (a reference that could not be given back stays at its stub until the process ends).
  std::vector<std::string> releaseAll();

 private:
  std::vector<ZOA::Framework::Remoting::ThriftRpc::ZOA_POR> m_held;
};

}  // namespace zoahost
