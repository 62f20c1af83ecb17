/*
 * Decodes a reference text into a table or a JSON object and, with --probe, asks the server it
 * names whether the key is still known. run() parses the options; describe() turns the text into a
 * ZOA_POR, runs the offline checks, then lets probe() and checkInterface() fill one ProbeOutcome,
 * from which the printed probe entries and the exit status both come. Preparation has to precede
 * the connection: the environment variables, the loaded types and the log service are all put in
 * place first. The description is printed even when the probe fails.
 */
#include "DescribeCommand.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <thrift/Thrift.h>

#include "BridgeServer.h"
#include "Client/ReferenceText.h"
#include "Client/T_Client.h"
#include "CommonOptions.h"
#include "Frame/Trace.h"
#include "ReferenceCheck.h"
#include "TypeFiles.h"
#include "ZOA/Kernel.h"
#include "ZOA/Services/LoggerService.h"
#include "ZOA/TypeCodeCache.h"
#include "zoahost/CommandLine.h"
#include "zoahost/PrintableText.h"
#include "zoahost/ProgramLog.h"
#include "zoahost/ReferenceInput.h"

namespace zoahost {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

namespace {

const char kHelp[] =
    "usage: zoahost describe REF-OR-FILE [--probe [--interface NAME [--types FILE.xml]...]] [--json]\n"
    "                        [--resource DIR] [--cert-dir DIR]\n"
    "Prints what a reference text holds. REF-OR-FILE is the text itself (it contains\n"
    "\"__Thrift__\") or a file whose first line is the text (serve --ref-file writes one).\n"
    "options:\n"
    "  --probe           ask the named server whether it still knows the text's key (the\n"
    "                    first-call no-op and checkTypeCode only; no reference count changes)\n"
    "  --interface NAME  with --probe: also ask the object whether it implements NAME, as\n"
    "                    zoahost call does (the reference its answer carries is claimed and\n"
    "                    given back); a server that does not know NAME is sent its definition\n"
    "  --types FILE.xml  load the type definitions of FILE for --interface (any number; the\n"
    "                    sample components' types are built in)\n"
    "  --json            print one JSON object instead of the table\n"
    "  --resource DIR    resource directory whose certificates/ holds the kwe certificate that\n"
    "                    a 'W' server must present (default: the Resource variable)\n"
    "  --cert-dir DIR    directory holding user_public_cert.pem that an 'S' server must\n"
    "                    present (default: the CertDir variable)\n"
    "  --help            this text\n"
    "exit status: 0 described (with --probe: key known; with --interface: implemented), 1\n"
    "--probe: the server answers but does not know the key, 2 bad usage or not a reference\n"
    "text, 3 --probe: the server cannot be reached or does not answer the bridge's service,\n"
    "4 --probe --interface: the object does not implement NAME\n";

struct Options {
  std::string refOrFile;
  bool probe = false;
  bool json = false;
  std::string resource;
  std::string certDir;
  std::string interfaceName;
  std::vector<std::string> typeFiles;
};

Options parseOptions(int argc, char** argv) {
  Options options;
  bool sawCommand = false;
  bool haveTarget = false;
  CommandLine words(argc, argv, 1);
  while (words.more()) {
    const std::string word = words.next();
    if (!sawCommand && word == "describe") {
      sawCommand = true;
    } else if (word == "--probe") {
      options.probe = true;
    } else if (word == "--json") {
      options.json = true;
    } else if (word == "--resource") {
      options.resource = words.value(word);
    } else if (word == "--cert-dir") {
      options.certDir = words.value(word);
    } else if (word == "--interface") {
      options.interfaceName = words.value(word);
    } else if (word == "--types") {
      options.typeFiles.push_back(words.value(word));
    } else if (!word.empty() && word[0] == '-') {
      throw UsageError{"unknown option '" + printable(word) + "' of describe"};
    } else if (!haveTarget) {
      options.refOrFile = word;
      // A flag of its own, since an empty word also counts as the target: a second word after it
      // is then unexpected, and an empty target alone is refused below.
      haveTarget = true;
    } else {
      throw UsageError{"unexpected argument '" + printable(word) + "'"};
    }
  }
  if (!haveTarget || options.refOrFile.empty()) throw UsageError{"give a reference text or a file that holds one"};
  if (!options.interfaceName.empty() && !options.probe) throw UsageError{"--interface is a question of --probe"};
  if (!options.typeFiles.empty() && options.interfaceName.empty()) throw UsageError{"--types serves --interface"};
  return options;
}

std::string securityKind(const std::string& letter) {
  if (letter == "U") return "plain TCP";
  if (letter == "S") return "TLS with the deployment's certificate";
  if (letter == "W") return "TLS with the kwe identity";
  return "unknown";
}

// The attributes that have a name of their own, in the table (label) and in the JSON
// object (key); any others are listed after them as they come.
struct NamedAttribute {
  const char* attribute;
  const char* label;
  const char* jsonKey;
};
// The order here is the order of the table's rows. The JSON keys share one object with those
// jsonOf sets itself, such as "reference", so a new key must not repeat one of them.
const NamedAttribute kNamedAttributes[] = {
    {"name", "server", "serverName"},     {"pid", "server process", "serverPid"},
    {"kid", "kernel id", "kernelId"},     {"sst", "start stamp", "startStamp"},
    {"impl", "implementation", "implementation"}, {"intf", "interface", "interface"},
};

// What the probe found.
struct ProbeOutcome {
  // Becomes the exit status of the command. It is kept apart from the flags below because a probe
  // can learn that the key is known and still fail at a later step.
  int status = DescribeCommand::kExitOk;
  bool answered = false;  // the server answered the first-call no-op
  bool keyKnown = false;
  int32_t errorCode = 0;  // the refusal's code (key unknown)
  std::string message;    // the refusal's or the failure's text
  int32_t interfaceKnown = -1;  // checkTypeCode's answer for the text's interface, -1 none
  int32_t implemented = -1;     // --interface: whether the object implements it, -1 not asked
};

// One connection of the probe to a server that a POR names.
class ProbeConnection {
 public:
  // An empty security kind falls back to 'U', and a longer one counts by its first character.
  // describe() lets only U, S and W through for the reference it was given, but the one in
  // checkInterface's answer arrives here without that test.
  explicit ProbeConnection(const thr::ZOA_POR& por)
      : m_letter(attributeOf(por, "sec")),
        m_where(endpointOf(por) + " (" + printable(m_letter) + ")"),
        m_connection(por.serverInfo.ep.addr, por.serverInfo.ep.port, m_letter.empty() ? 'U' : m_letter[0]) {}

  // The first-call no-op, which carries the TLS handshake and the check of the server's
  // certificate; false with the outcome filled when the server cannot be reached.
  bool open(ProbeOutcome* outcome) {
    if (m_connection.init() != 0) {
      outcome->status = DescribeCommand::kExitNoAnswer;
      outcome->message = "cannot connect to the server at " + m_where;
      return false;
    }
    try {
      m_connection.getClient()->hackToBypassSelfSignedCertificatesOnFirstCall();
    } catch (const apache::thrift::TException& e) {
      outcome->status = DescribeCommand::kExitNoAnswer;
      outcome->message = "the server at " + m_where + " does not answer: " + printable(e.what());
      return false;
    }
    return true;
  }

  thr::BridgeServerClient& client() { return *m_connection.getClient(); }
  const std::string& where() const { return m_where; }

 private:
  // Members are initialised in declaration order: m_where and m_connection are both built from
  // m_letter, so it must stay first.
  const std::string m_letter;
  const std::string m_where;
  thr::T_Client m_connection;
};

// --interface: whether the object implements `name`, with the server's type pushed when it
// does not know it. The answer names a stub made for it: its reference is claimed and
// given back on the server that the answer names, so that the stub goes again. Raises
// what the connections raise.
void checkInterface(const thr::ZOA_POR& por, const std::string& name, ProbeConnection& connection,
                    ProbeOutcome* outcome) {
  thr::BridgeServerClient& client = connection.client();
  // 0 means that the server does not know the type. Its definition has to be there before
  // getInterface asks for it by name, so it is sent first.
  if (client.checkTypeCode(por, name) == 0) {
    // Loaded before the probe began (loadedInterface).
    const ZOA::TypeCodeRef type = ZOA::getCachedTypeCode_20_0(name, false);
    if (client.pushTypeCode(por, name, type->getXMLDefinition(true)) != 0) {
      outcome->status = DescribeCommand::kExitNoAnswer;
      outcome->message = "the server refused the definition of " + printable(name);
      return;
    }
  }
  std::string answer;
  client.getInterface(answer, por, name);
  // An empty string is the server's no; anything else is the text of a reference. The flag is set
  // before the reference is dealt with, so a failure further down still leaves the answer on
  // record.
  outcome->implemented = answer.empty() ? 0 : 1;
  if (answer.empty()) {
    outcome->status = DescribeCommand::kExitNotImplemented;
    return;
  }
  const thr::ReferenceText reference = thr::ReferenceText::parse(answer);
  const thr::ZOA_POR made = porOf(reference);
  // An open connection is bound to one endpoint and one security kind, so both must match for it
  // to be used again; the same address and port with S instead of U gets a second connection.
  const bool sameServer = made.serverInfo.ep == por.serverInfo.ep &&
                          attributeOf(made, "sec") == attributeOf(por, "sec");
  std::unique_ptr<ProbeConnection> other;
  if (!sameServer) {
    other = std::make_unique<ProbeConnection>(made);
    // open() has already set kExitNoAnswer and the message, while implemented stays 1, so the
    // table reports the interface as implemented although the command fails.
    if (!other->open(outcome)) return;
  }
  thr::BridgeServerClient& owner = sameServer ? client : other->client();
  // The claim goes first so that the release has a count to give back; both go to the server that
  // the answer names.
  owner.addReference(made);
  owner.releaseReference(made);
}

ProbeOutcome probe(const thr::ZOA_POR& por, const std::string& interfaceName) {
  ProbeOutcome outcome;
  // A server that vanishes in the middle of a TLS write must not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  ProbeConnection connection(por);
  if (!connection.open(&outcome)) return outcome;
  outcome.answered = true;
  try {
    // The name only makes the call well-formed; the server looks the key up first. The
    // text's interface, when it names one, makes the answer worth reporting too.
    const std::string intf = attributeOf(por, "intf");
    // Two facts come from one call. That it returns at all shows the key to be known, since an
    // unknown key is refused with an exception; its result concerns only the type name, and is
    // dropped when the text names no interface.
    const int32_t known = connection.client().checkTypeCode(por, intf.empty() ? "ZOA.ZOAString" : intf);
    outcome.keyKnown = true;
    if (!intf.empty()) outcome.interfaceKnown = known != 0 ? 1 : 0;
    if (!interfaceName.empty()) checkInterface(por, interfaceName, connection, &outcome);
  } catch (const thr::ThrException& e) {
    // What a refusal means depends on how far the probe got. Before keyKnown is set it comes from
    // checkTypeCode and concerns the key; afterwards it comes from checkInterface, and the key
    // must not be reported as unknown.
    if (!outcome.keyKnown) {
      outcome.status = DescribeCommand::kExitKeyUnknown;
      outcome.errorCode = e.errorCode;
    } else {
      outcome.status = DescribeCommand::kExitNoAnswer;
    }
    outcome.message = printable(thr::boundedPeerText(e.errorText));
  } catch (const apache::thrift::TException& e) {
    outcome.status = DescribeCommand::kExitNoAnswer;
    outcome.message = "the server at " + connection.where() + " failed: " + printable(e.what());
  }
  return outcome;
}

void row(const std::string& label, const std::string& value) {
  std::printf("%-16s %s\n", label.c_str(), value.c_str());
}

void printTable(const thr::ReferenceText& reference, const thr::ZOA_POR& por) {
  char hex[32];
  // The cast matches %llx on every platform. The buffer needs 19 bytes for 64 bits: 0x, 16 digits
  // and the terminator. Address 4096 is printed as 4096 (0x1000).
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(reference.address));
  const std::string letter = attributeOf(por, "sec");
  row("owner process", std::to_string(reference.pid));
  row("object address", std::to_string(reference.address) + " (" + hex + ")");
  row("endpoint", endpointOf(por));
  row("reference", printable(por.reference));
  row("security", letter.empty() ? "(none)" : printable(letter) + " (" + securityKind(letter) + ")");
  // Works on a copy, from which each printed attribute is erased, so that the last loop shows just
  // the ones without a label. sec goes first because it already has the security row. What remains
  // comes out in key order, as std::map keeps it.
  std::map<std::string, std::string> others = por.serverInfo.attributes;
  others.erase("sec");
  for (const NamedAttribute& named : kNamedAttributes) {
    const auto it = others.find(named.attribute);
    if (it == others.end()) continue;
    row(named.label, printable(it->second));
    others.erase(it);
  }
  for (const auto& other : others) row("attribute " + printable(other.first), printable(other.second));
}

void printProbe(const ProbeOutcome& outcome, const std::string& interfaceName, const std::string& offered) {
  if (outcome.keyKnown) {
    row("probe", "key known");
    if (outcome.interfaceKnown >= 0) row("probe interface", outcome.interfaceKnown ? "type known" : "type not known");
    if (outcome.implemented == 1) row("interface check", printable(interfaceName) + " implemented");
    if (outcome.implemented == 0) {
      row("interface check", printable(interfaceName) + " not implemented" +
                                 (offered.empty() ? std::string() : " (the reference offers " + printable(offered) + ")"));
    }
  } else if (outcome.answered) {
    row("probe", "key not known (" + std::to_string(outcome.errorCode) + ": " + outcome.message + ")");
  } else {
    row("probe", "no answer");
  }
}

nlohmann::json jsonOf(const thr::ReferenceText& reference, const thr::ZOA_POR& por) {
  nlohmann::json out;
  out["ownerPid"] = reference.pid;
  // As text: an address need not fit the 53 bits that every JSON reader keeps exact.
  out["objectAddress"] = std::to_string(reference.address);
  out["endpoint"] = {{"addr", por.serverInfo.ep.addr}, {"port", por.serverInfo.ep.port}};
  out["reference"] = por.reference;
  out["security"] = attributeOf(por, "sec");
  out["securityKind"] = securityKind(attributeOf(por, "sec"));
  // Named attributes appear twice: under their own key here and again in attributes, which is the
  // whole map. Values stay strings, so a kid of 2 becomes "kernelId": "2", and an attribute that
  // the text lacks leaves no key.
  for (const NamedAttribute& named : kNamedAttributes) {
    const auto it = por.serverInfo.attributes.find(named.attribute);
    if (it != por.serverInfo.attributes.end()) out[named.jsonKey] = it->second;
  }
  out["attributes"] = por.serverInfo.attributes;
  return out;
}

nlohmann::json probeJson(const ProbeOutcome& outcome, const std::string& interfaceName) {
  nlohmann::json p = {{"answered", outcome.answered}, {"keyKnown", outcome.keyKnown}};
  // An answer that was never obtained is left out, not written as false, so a reader can tell "no"
  // from "not asked".
  if (outcome.interfaceKnown >= 0) p["interfaceKnown"] = outcome.interfaceKnown == 1;
  if (outcome.implemented >= 0) p["interfaceCheck"] = {{"interface", interfaceName}, {"implemented", outcome.implemented == 1}};
  if (outcome.errorCode != 0) p["errorCode"] = outcome.errorCode;
  if (!outcome.message.empty()) p["message"] = outcome.message;
  return p;
}

// Returns the status it is given, so that a caller can report and return in one statement. The
// message is printed unchanged, so foreign text has to be made printable by the caller.
int failure(int status, const std::string& message) {
  std::fprintf(stderr, "zoahost describe: %s\n", message.c_str());
  return status;
}

// The probe's trace lines (a failed connect, for one) go to the program's log, so that
// standard output holds only the table or the JSON object.
bool installLog(std::string* error) {
  const ZOA::CountedRef<ProgramLog> log = ProgramLog::create(error);
  if (!log) return false;
  ZOA::Kernel::instance().registerService(ZOA::LoggerService::serviceName(),
                                          ZOA::CountedRef<ZOA::ZOAIService>::retain(log->asService()));
  return true;
}

int describe(const Options& options) {
  const ReferenceInput input = readReference(options.refOrFile);
  if (!input.read()) return failure(DescribeCommand::kExitUsage, printable(input.error));
  const thr::ReferenceText& reference = input.reference;
  const std::string fault = referenceFault(reference, input.text);
  if (!fault.empty()) return failure(DescribeCommand::kExitUsage, fault);
  const thr::ZOA_POR por = porOf(reference);
  const std::string letter = attributeOf(por, "sec");

  ProbeOutcome outcome;
  if (options.probe) {
    // The whole attribute is compared, so a value such as "UX" is refused here, although
    // ProbeConnection would look at its first character only.
    if (letter != "U" && letter != "S" && letter != "W") {
      return failure(DescribeCommand::kExitUsage,
                     "cannot probe: the reference names no security kind U, S or W ('" + printable(letter) + "')");
    }
    // The value is checked whatever the security kind is, even for U. setenv replaces an inherited
    // Resource, so the option wins over the environment.
    if (!options.resource.empty()) {
      const std::string resource = resourceFault(options.resource);
      if (!resource.empty()) return failure(DescribeCommand::kExitUsage, "option --resource: " + resource);
      ::setenv("Resource", options.resource.c_str(), 1);
    }
    // Must come before the getenv tests below, which accept a variable from the option or from the
    // environment alike.
    if (!options.certDir.empty()) ::setenv("CertDir", options.certDir.c_str(), 1);
    if (letter == "W" && !std::getenv("Resource")) {
      return failure(DescribeCommand::kExitUsage,
                     "probing a 'W' reference needs the kwe certificate: set Resource or give --resource DIR");
    }
    if (letter == "S" && !std::getenv("CertDir")) {
      return failure(DescribeCommand::kExitUsage,
                     "probing an 'S' reference needs the deployment's certificate: set CertDir or give --cert-dir DIR");
    }
    if (!options.interfaceName.empty()) {
      try {
        // The files go first because they may define the interface that is looked up next. Doing
        // both before the connection lets a UsageError from either end the command with no server
        // contacted.
        loadTypes(options.typeFiles);
        loadedInterface(options.interfaceName);
      } catch (const UsageError& e) {
        return failure(DescribeCommand::kExitUsage, e.message);
      }
    }
    std::string error;
    if (!installLog(&error)) return failure(DescribeCommand::kExitUsage, error);
    outcome = probe(por, options.interfaceName);
  }

  // Runs after a failed probe as well: what the text holds does not depend on the server.
  if (options.json) {
    nlohmann::json out = jsonOf(reference, por);
    if (options.probe) out["probe"] = probeJson(outcome, options.interfaceName);
    // A text's bytes need not be UTF-8: such a byte is written as U+FFFD.
    std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    printTable(reference, por);
    if (options.probe) printProbe(outcome, options.interfaceName, attributeOf(por, "intf"));
  }
  // Flushed before the failure lines below go to standard error, so that the two keep their order
  // when both end up in one file or terminal.
  std::fflush(stdout);
  if (outcome.status == DescribeCommand::kExitNoAnswer) return failure(outcome.status, outcome.message);
  if (outcome.status == DescribeCommand::kExitNotImplemented) {
    const std::string offered = attributeOf(por, "intf");
    return failure(outcome.status, "the object does not implement " + printable(options.interfaceName) +
                                       (offered.empty() ? "" : " (the reference offers " + printable(offered) + ")"));
  }
  // Reached with kExitOk or kExitKeyUnknown. An unknown key adds no line on standard error; its
  // code and text are in the probe row or the JSON object.
  return outcome.status;
}

}  // namespace

const char* DescribeCommand::help() { return kHelp; }

int DescribeCommand::run(int argc, char** argv) {
  Options options;
  try {
    options = parseOptions(argc, argv);
  } catch (const UsageError& e) {
    return reportUsageError("zoahost describe", e, "zoahost describe --help");
  }
  return describe(options);
}

}  // namespace zoahost
