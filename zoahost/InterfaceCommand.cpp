/*
 * Prints the methods and possible exceptions of one interface, as text or as JSON. run parses the
 * words, loads the type documents, looks the interface up and gathers its exception classes, in
 * that order, since each step needs the result of the one before. Only then does it hand the type
 * and the class list to printTable or interfaceJson, so a wrong name or type file ends with a
 * message on standard error and no partial listing.
 */
#include "InterfaceCommand.h"

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CommandWord.h"
#include "MethodText.h"
#include "TypeFiles.h"
#include "ZOA/Json/ValueJson.h"
#include "ZOA/TypeCodeCache.h"
#include "ZOA/TypeKind.h"
#include "zoahost/CommandLine.h"
#include "zoahost/PrintableText.h"

namespace zoahost {

namespace {

using Json = nlohmann::ordered_json;
using ZOA::Json::ValueJson;

const char kHelp[] =
    "usage: zoahost interface NAME [--types FILE.xml]... [--json]\n"
    "Lists what the loaded interface NAME offers, from the type XML alone (no server): its\n"
    "methods by index, with each parameter's direction and type and the return type, and the\n"
    "exception classes its calls may raise (the type XML declares none per method: those of\n"
    "the document that defines the interface, and ZOA.ZOASystemException for a failure of the\n"
    "bridge). The sample components' types are built in.\n"
    "options:\n"
    "  --types FILE.xml    load the type definitions of FILE (any number)\n"
    "  --json              print one JSON object instead of the table\n"
    "  --help              this text\n"
    "exit status: 0 listed, 2 bad usage, an unreadable or invalid type file, an unknown interface\n";

struct Options {
  std::string interfaceName;
  std::vector<std::string> typeFiles;
  bool json = false;
};

// Turns the command line into Options or throws UsageError at the first word that does not fit.
// Options and the name may come in any order: "interface --json Demo.Calc" and "interface
// Demo.Calc --json" give the same result.
Options parseOptions(int argc, char** argv) {
  Options options;
  bool sawCommand = false;
  CommandLine words(argc, argv, 1);
  while (words.more()) {
    const std::string word = words.next();
    // Only the first "interface" is taken as the command; a second one falls through to the last
    // branches and becomes the interface's name.
    if (!sawCommand && word == "interface") {
      sawCommand = true;
    } else if (word == "--types") {
      options.typeFiles.push_back(words.value(word));
    } else if (word == "--json") {
      options.json = true;
    } else if (!word.empty() && word[0] == '-') {
      throw UsageError{"unknown option '" + printable(word) + "' of interface"};
    } else if (options.interfaceName.empty()) {
      // An empty word is no option and lands here too; it leaves the name empty, so the check
      // after the loop reports it as missing.
      options.interfaceName = word;
    } else {
      throw UsageError{"unexpected argument '" + printable(word) + "'"};
    }
  }
  if (options.interfaceName.empty()) throw UsageError{"interface needs the name of an interface"};
  return options;
}

// The exception classes that calls of the interface may raise: those of the last loaded
// document that defines it (the sample types come first, a type file may restate them),
// then the host's system exception.
std::vector<ZOA::TypeCodeRef> raisedBy(const ZOA::TypeCodeRef& interfaceType,
                                       const std::vector<TypeDocument>& documents) {
  std::vector<ZOA::TypeCodeRef> classes;
  for (auto document = documents.rbegin(); document != documents.rend() && classes.empty(); ++document) {
    bool defines = false;
    // Compares the type objects themselves, not their names: a document counts only if it holds
    // the very object that the lookup returned.
    for (const ZOA::TypeCodeRef& type : document->types) defines = defines || type.get() == interfaceType.get();
    if (!defines) continue;
    for (const ZOA::TypeCodeRef& type : document->types) {
      if (type->getKind() == ZOA::tk_exception) classes.push_back(type);
    }
  }
  // Added whatever the documents held, so the list has at least this one entry, and it stands
  // last.
  classes.push_back(ZOA::TypeCodeRef::retain(ZOA::getTC_ZOA_ZOASystemException_20_0()));
  return classes;
}

// "Demo.CalcError: ZOAException { Int32 operand }": the class, its base and the class
// data, every member of the chain in the order the class data holds them.
std::string classText(const ZOA::ZOATypeCode_20_0& cls) {
  std::string text = cls.getName();
  if (const ZOA::ZOATypeCode_20_0* base = cls.getBaseType()) text += ": " + ValueJson::displayName(base);
  std::string members;
  for (const ZOA::ZOATypeCode_20_0* level : cls.getClassChain()) {
    for (uint32_t m = 0; m < level->getMemberCount(); ++m) {
      // The separator goes before each member but the first, across class levels too: a base with
      // Int32 a and a derived class with Int32 b give "Int32 a, Int32 b".
      members += (members.empty() ? "" : ", ") + ValueJson::displayName(level->getMemberType(m)) + " " +
                 level->getMemberName(m);
    }
  }
  return text + (members.empty() ? " {}" : " { " + members + " }");
}

// Holds the same facts as classText, with the members of all levels flattened into one array; a
// member does not tell which class declared it.
Json classJson(const ZOA::ZOATypeCode_20_0& cls) {
  Json out = Json::object();
  out["class"] = cls.getName();
  const ZOA::ZOATypeCode_20_0* base = cls.getBaseType();
  // Both arms are wrapped in Json: a bare nullptr would be converted to std::string instead of
  // becoming JSON null. The key is present even for a class without a base.
  out["base"] = base ? Json(ValueJson::displayName(base)) : Json(nullptr);
  // Made an array up front, so that a class without members prints [] and not null.
  Json members = Json::array();
  for (const ZOA::ZOATypeCode_20_0* level : cls.getClassChain()) {
    for (uint32_t m = 0; m < level->getMemberCount(); ++m) {
      members.push_back({{"name", level->getMemberName(m)}, {"type", ValueJson::displayName(level->getMemberType(m))}});
    }
  }
  out["members"] = std::move(members);
  return out;
}

void printTable(const ZOA::ZOATypeCode_20_0& type, const std::vector<ZOA::TypeCodeRef>& raised) {
  std::printf("interface %s, %u method%s\n", type.getName().c_str(), type.getMethodCount(),
              type.getMethodCount() == 1 ? "" : "s");
  for (uint32_t m = 0; m < type.getMethodCount(); ++m) {
    std::printf("%4u  %s\n", m, methodText(type, m, true).c_str());
  }
  std::printf("any method may raise:\n");
  // Six spaces match the four-wide index and two blanks of the method lines, so both lists start
  // in the same column.
  for (const ZOA::TypeCodeRef& cls : raised) std::printf("      %s\n", classText(*cls).c_str());
}

Json interfaceJson(const ZOA::ZOATypeCode_20_0& type, const std::vector<ZOA::TypeCodeRef>& raised) {
  Json classes = Json::array();
  // Names only, for the "raises" entry of the methods; the full description of each class is
  // written once, under "exceptions".
  for (const ZOA::TypeCodeRef& cls : raised) classes.push_back(cls->getName());
  Json methods = Json::array();
  for (uint32_t m = 0; m < type.getMethodCount(); ++m) {
    Json parameters = Json::array();
    for (uint32_t p = 0; p < type.getParameterCount(m); ++p) {
      parameters.push_back({{"name", type.getParameterName(m, p)},
                            {"direction", directionName(type.getParameterDirection(m, p))},
                            {"type", ValueJson::displayName(type.getParameterType(m, p))}});
    }
    Json method = Json::object();
    method["index"] = m;
    method["name"] = type.getMethodName(m);
    method["parameters"] = std::move(parameters);
    method["returns"] = ValueJson::displayName(type.getMethodReturnType(m));
    // Copied, not moved, because the next method needs the same list again.
    method["raises"] = classes;
    methods.push_back(std::move(method));
  }
  Json exceptions = Json::array();
  for (const ZOA::TypeCodeRef& cls : raised) exceptions.push_back(classJson(*cls));
  // ordered_json keeps the keys in the order they are assigned, so the order of these statements
  // is the order in the output.
  Json out = Json::object();
  out["interface"] = type.getName();
  out["methods"] = std::move(methods);
  out["exceptions"] = std::move(exceptions);
  return out;
}

}  // namespace

const char* InterfaceCommand::help() { return kHelp; }

int InterfaceCommand::run(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    // A malformed command line is reported with a pointer to the help; the errors caught further
    // down concern names and files, and print their message alone.
    return reportUsageError("zoahost", e, "zoahost interface --help");
  }
  try {
    const std::vector<TypeDocument> documents = loadTypes(options.typeFiles);
    // Must follow loadTypes, since the name may be defined only in one of the --types files.
    const ZOA::TypeCodeRef type = loadedInterface(options.interfaceName);
    const std::vector<ZOA::TypeCodeRef> raised = raisedBy(type, documents);
    if (options.json) {
      std::printf("%s\n", interfaceJson(*type, raised).dump(2).c_str());
    } else {
      printTable(*type, raised);
    }
  } catch (const UsageError& e) {
    std::fprintf(stderr, "zoahost: %s\n", e.message.c_str());
    return kExitUsage;
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace zoahost
