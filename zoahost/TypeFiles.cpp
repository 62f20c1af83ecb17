#include "TypeFiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "samples/Calculator.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/TypeKind.h"
#include "ZOA/ZOAException_20.h"
#include "zoahost/CommandLine.h"
#include "zoahost/PrintableText.h"

namespace zoahost {

std::vector<TypeDocument> loadTypes(const std::vector<std::string>& files) {
  std::vector<TypeDocument> documents;
  TypeDocument samples{"the sample components' types", {}};
  try {
    zoasamples::loadCalculatorTypes(&samples.types);
  } catch (const ZOA::ZOAException_20& e) {
    throw UsageError{"cannot load the sample components' types: " + e.getText()};
  }
  documents.push_back(std::move(samples));
  for (const std::string& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (!in || !(text << in.rdbuf())) {
      throw UsageError{"cannot read the type file " + printable(file) + ": " + std::strerror(errno)};
    }
    TypeDocument document{file, {}};
    try {
      ZOA::TypeCodes::loadXMLTypeCodesFromString_20_0(text.str(), true, &document.types);
    } catch (const ZOA::ZOAException_20& e) {
      throw UsageError{"invalid type file " + printable(file) + ": " + printable(e.getText())};
    }
    documents.push_back(std::move(document));
  }
  return documents;
}

ZOA::TypeCodeRef loadedInterface(const std::string& name) {
  ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0(name, false);
  if (!type || !type->isValid() || type->getKind() != ZOA::tk_interface) {
    throw UsageError{"unknown interface '" + printable(name) + "' (load its definition with --types FILE.xml)"};
  }
  return type;
}

}  // namespace zoahost
