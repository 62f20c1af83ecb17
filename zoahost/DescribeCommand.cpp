#include "DescribeCommand.h"

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <thrift/Thrift.h>

#include "BridgeServer.h"
#include "Client/ReferenceText.h"
#include "Client/T_Client.h"
#include "Server/RegistryLookup.h"
#include "ZOA/Kernel.h"
#include "ZOA/Services/LoggerService.h"
#include "zoahost/ReferenceInput.h"

namespace zoahost {

namespace thr = ZOA::Framework::Remoting::ThriftRpc;

namespace {

const char kHelp[] =
    "usage: zoahost describe REF-OR-FILE [--probe] [--json] [--resource DIR] [--cert-dir DIR]\n"
    "Prints what a reference text holds. REF-OR-FILE is the text itself (it contains\n"
    "\"__Thrift__\") or a file whose first line is the text (serve --ref-file writes one).\n"
    "options:\n"
    "  --probe           ask the named server whether it still knows the text's key (the\n"
    "                    first-call no-op and checkTypeCode only; no reference count changes)\n"
    "  --json            print one JSON object instead of the table\n"
    "  --resource DIR    resource directory whose certificates/ holds the kwe certificate that\n"
    "                    a 'W' server must present (default: the Resource variable)\n"
    "  --cert-dir DIR    directory holding user_public_cert.pem that an 'S' server must\n"
    "                    present (default: the CertDir variable)\n"
    "  --help            this text\n"
    "exit status: 0 described (with --probe: key known), 1 --probe: the server answers but\n"
    "does not know the key, 2 bad usage or not a reference text, 3 --probe: the server\n"
    "cannot be reached or does not answer the bridge's service\n";

struct Options {
  std::string refOrFile;
  bool probe = false;
  bool json = false;
  std::string resource;
  std::string certDir;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "zoahost describe: %s\n%s", message.c_str(), kHelp);
  return DescribeCommand::kExitUsage;
}

int failure(int status, const std::string& message) {
  std::fprintf(stderr, "zoahost describe: %s\n", message.c_str());
  return status;
}

// The words after "describe"; false with *status set when the command ends here.
bool parseOptions(int argc, char** argv, Options* options, int* status) {
  bool haveTarget = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name, std::string* out) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        *status = usageError(std::string("option ") + name + " needs a value");
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      *status = DescribeCommand::kExitOk;
      return false;
    } else if (arg == "--probe") {
      options->probe = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--resource") {
      if (!value("--resource", &options->resource)) return false;
    } else if (arg == "--cert-dir") {
      if (!value("--cert-dir", &options->certDir)) return false;
    } else if (!arg.empty() && arg[0] == '-') {
      *status = usageError("unknown option '" + arg + "'");
      return false;
    } else if (!haveTarget) {
      options->refOrFile = arg;
      haveTarget = true;
    } else {
      *status = usageError("unexpected argument '" + arg + "'");
      return false;
    }
  }
  if (!haveTarget || options->refOrFile.empty()) {
    *status = usageError("give a reference text or a file that holds one");
    return false;
  }
  return true;
}

std::string attribute(const thr::ZOA_POR& por, const char* key) {
  const auto it = por.serverInfo.attributes.find(key);
  return it == por.serverInfo.attributes.end() ? std::string() : it->second;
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
const NamedAttribute kNamedAttributes[] = {
    {"name", "server", "serverName"},     {"pid", "server process", "serverPid"},
    {"kid", "kernel id", "kernelId"},     {"sst", "start stamp", "startStamp"},
    {"impl", "implementation", "implementation"}, {"intf", "interface", "interface"},
};

// What the probe found.
struct ProbeOutcome {
  int status = DescribeCommand::kExitOk;
  bool answered = false;  // the server answered the first-call no-op
  bool keyKnown = false;
  int32_t errorCode = 0;  // the refusal's code (key unknown)
  std::string message;    // the refusal's or the failure's text
  int32_t interfaceKnown = -1;  // checkTypeCode's answer for the text's interface, -1 none
};

// Trace lines of the bridge's code (a failed connect, for one) go to standard error, so
// that standard output holds only the table or the JSON object.
void traceToStandardError() {
  ZOA::Kernel::instance().registerService(
      ZOA::LoggerService::serviceName(),
      ZOA::CountedRef<ZOA::ZOAIService>::retain(ZOA::LoggerService::toStandardError()->asService()));
}

ProbeOutcome probe(const thr::ZOA_POR& por, const std::string& letter) {
  ProbeOutcome outcome;
  const std::string where = por.serverInfo.ep.addr + ":" + std::to_string(por.serverInfo.ep.port) + " (" +
                            letter + ")";
  // A server that vanishes in the middle of a TLS write must not end this process.
  ::signal(SIGPIPE, SIG_IGN);
  thr::T_Client connection(por.serverInfo.ep.addr, por.serverInfo.ep.port, letter[0]);
  if (connection.init() != 0) {
    outcome.status = DescribeCommand::kExitNoAnswer;
    outcome.message = "cannot connect to the server at " + where;
    return outcome;
  }
  try {
    // Carries the TLS handshake and the check of the server's certificate.
    connection.getClient()->hackToBypassSelfSignedCertificatesOnFirstCall();
    outcome.answered = true;
    // The name only makes the call well-formed; the server looks the key up first. The
    // text's interface, when it names one, makes the answer worth reporting too.
    const std::string intf = attribute(por, "intf");
    const int32_t known = connection.getClient()->checkTypeCode(por, intf.empty() ? "ZOA.ZOAString" : intf);
    outcome.keyKnown = true;
    if (!intf.empty()) outcome.interfaceKnown = known != 0 ? 1 : 0;
  } catch (const thr::ThrException& e) {
    outcome.status = DescribeCommand::kExitKeyUnknown;
    outcome.errorCode = e.errorCode;
    outcome.message = e.errorText;
  } catch (const apache::thrift::TException& e) {
    outcome.status = DescribeCommand::kExitNoAnswer;
    outcome.message = (outcome.answered ? "the server at " + where + " failed: "
                                        : "the server at " + where + " does not answer: ") +
                      e.what();
  }
  return outcome;
}

void printTable(const thr::ReferenceText& reference, const thr::ZOA_POR& por) {
  auto row = [](const std::string& label, const std::string& value) {
    std::printf("%-16s %s\n", label.c_str(), value.c_str());
  };
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(reference.address));
  const std::string letter = attribute(por, "sec");
  row("owner process", std::to_string(reference.pid));
  row("object address", std::to_string(reference.address) + " (" + hex + ")");
  row("endpoint", por.serverInfo.ep.addr + ":" + std::to_string(por.serverInfo.ep.port));
  row("reference", por.reference);
  row("security", letter.empty() ? "(none)" : letter + " (" + securityKind(letter) + ")");
  std::map<std::string, std::string> others = por.serverInfo.attributes;
  others.erase("sec");
  for (const NamedAttribute& named : kNamedAttributes) {
    const auto it = others.find(named.attribute);
    if (it == others.end()) continue;
    row(named.label, it->second);
    others.erase(it);
  }
  for (const auto& other : others) row("attribute " + other.first, other.second);
}

nlohmann::json jsonOf(const thr::ReferenceText& reference, const thr::ZOA_POR& por) {
  nlohmann::json out;
  out["ownerPid"] = reference.pid;
  // As text: an address need not fit the 53 bits that every JSON reader keeps exact.
  out["objectAddress"] = std::to_string(reference.address);
  out["endpoint"] = {{"addr", por.serverInfo.ep.addr}, {"port", por.serverInfo.ep.port}};
  out["reference"] = por.reference;
  out["security"] = attribute(por, "sec");
  out["securityKind"] = securityKind(attribute(por, "sec"));
  for (const NamedAttribute& named : kNamedAttributes) {
    const auto it = por.serverInfo.attributes.find(named.attribute);
    if (it != por.serverInfo.attributes.end()) out[named.jsonKey] = it->second;
  }
  out["attributes"] = por.serverInfo.attributes;
  return out;
}

}  // namespace

const char* DescribeCommand::help() { return kHelp; }

int DescribeCommand::run(int argc, char** argv) {
  Options options;
  int status = kExitOk;
  if (!parseOptions(argc, argv, &options, &status)) return status;

  const ReferenceInput input = readReference(options.refOrFile);
  if (!input.read()) return failure(kExitUsage, input.error);
  const thr::ReferenceText& reference = input.reference;
  if (reference.fault == thr::ReferenceText::Fault::kMalformed) {
    return failure(kExitUsage, "not a reference text (expected \"<pid> <address>__Thrift__<addr>:<port>-<key>/"
                               "<attribute>:<value>/...\"): " + input.text);
  }
  if (!reference.ok) return failure(kExitUsage, "not a reference text (" + reference.faultText() + ")");
  const thr::ZOA_POR por = thr::RegistryLookup::porFromString(reference.porText);
  const std::string letter = attribute(por, "sec");

  ProbeOutcome outcome;
  if (options.probe) {
    if (letter != "U" && letter != "S" && letter != "W") {
      return failure(kExitUsage, "cannot probe: the reference names no security kind U, S or W ('" + letter + "')");
    }
    if (!options.resource.empty()) ::setenv("Resource", options.resource.c_str(), 1);
    if (!options.certDir.empty()) ::setenv("CertDir", options.certDir.c_str(), 1);
    if (letter == "W" && !std::getenv("Resource")) {
      return failure(kExitUsage, "probing a 'W' reference needs the kwe certificate: set Resource or give --resource DIR");
    }
    if (letter == "S" && !std::getenv("CertDir")) {
      return failure(kExitUsage, "probing an 'S' reference needs the deployment's certificate: set CertDir or give --cert-dir DIR");
    }
    traceToStandardError();
    outcome = probe(por, letter);
  }

  if (options.json) {
    nlohmann::json out = jsonOf(reference, por);
    if (options.probe) {
      nlohmann::json p = {{"answered", outcome.answered}, {"keyKnown", outcome.keyKnown}};
      if (outcome.interfaceKnown >= 0) p["interfaceKnown"] = outcome.interfaceKnown == 1;
      if (outcome.errorCode != 0) p["errorCode"] = outcome.errorCode;
      if (!outcome.message.empty()) p["message"] = outcome.message;
      out["probe"] = p;
    }
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    printTable(reference, por);
    if (options.probe) {
      if (outcome.keyKnown) {
        std::printf("%-16s %s\n", "probe", "key known");
        if (outcome.interfaceKnown >= 0) {
          std::printf("%-16s %s\n", "probe interface", outcome.interfaceKnown ? "type known" : "type not known");
        }
      } else if (outcome.answered) {
        std::printf("%-16s key not known (%d: %s)\n", "probe", outcome.errorCode, outcome.message.c_str());
      } else {
        std::printf("%-16s %s\n", "probe", "no answer");
      }
    }
  }
  std::fflush(stdout);
  if (outcome.status == kExitNoAnswer) return failure(kExitNoAnswer, outcome.message);
  return outcome.status;
}

}  // namespace zoahost
