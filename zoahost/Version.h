#pragma once
// zoahost --version: the package's version, which zoahost was built with, and the
// version of the bridge library it loads, read from the library's file (its version
// note) without loading it, so that asking starts no server.
#include <string>

namespace zoahost {

// "zoahost <package version>" and "bridge <its version> (<path>)", one per line; a
// bridge that cannot be read or carries no note says so on its line. False when the
// bridge's version could not be read.
bool printVersion(const std::string& bridgePath);

}  // namespace zoahost
