#pragma once
// The types a zoahost command knows: the sample components' (compiled in, loaded first,
// so that a type file cannot give their names other definitions and an echo servant or
// a call needs no file for them), then each --types file in the order given. Runs on
// the main thread before the bridge starts, so that a bad file costs nothing but the
// message.
#include <string>
#include <vector>

#include "ZOA/ZOATypeCode_20_0.h"

namespace zoahost {

// One loaded document: where it came from ("the sample components' types" or the file's
// name) and the types it defined, in document order.
struct TypeDocument {
  std::string origin;
  std::vector<ZOA::TypeCodeRef> types;
};

// Loads the sample types and the files; raises UsageError ("cannot read the type file
// F: <why>", "invalid type file F: <the loader's text>") for the first that fails.
std::vector<TypeDocument> loadTypes(const std::vector<std::string>& files);

// The loaded interface of that name; raises UsageError ("unknown interface 'N' (load
// its definition with --types FILE.xml)") when there is none.
ZOA::TypeCodeRef loadedInterface(const std::string& name);

}  // namespace zoahost
