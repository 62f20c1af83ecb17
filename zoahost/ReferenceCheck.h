#pragma once
// What zoahost checks of a reference text before anything is sent: that it is of the
// form the bridge reads, within the bridge's bounds (16384 bytes, 64 attributes), and
// that it names a TCP port (1 to 65535); the bridge itself would take a larger number
// as a port and connect to what is left of it. Pure functions; thread-safe.
#include <string>

#include "BridgeServer_types.h"
#include "Client/ReferenceText.h"

namespace zoahost {

// Why the text cannot name an object's server, as "not a reference text (...)"; empty
// when it can. `text` is the text as given, quoted (bounded, printable) when it is not of
// the form.
std::string referenceFault(const ZOA::Framework::Remoting::ThriftRpc::ReferenceText& reference,
                           const std::string& text);

// The POR of a text that passed the check.
ZOA::Framework::Remoting::ThriftRpc::ZOA_POR porOf(const ZOA::Framework::Remoting::ThriftRpc::ReferenceText& reference);

// An attribute of the POR, empty when it has none.
std::string attributeOf(const ZOA::Framework::Remoting::ThriftRpc::ZOA_POR& por, const char* key);

// "<address>:<port>", printable, for messages.
std::string endpointOf(const ZOA::Framework::Remoting::ThriftRpc::ZOA_POR& por);

}  // namespace zoahost
