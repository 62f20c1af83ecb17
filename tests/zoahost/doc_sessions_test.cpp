// The sessions that the README and docs/ show (DocSessions.h) are run against the
// build's own programs and compared with the documents, so that what a reader is told a
// command prints is what it prints; and each command's standard output is read as a
// script reads it (JSON, a table, reference texts), so that nothing else gets onto it. Each session runs in a scratch directory of its own,
// as a reader would after the build: "zoahost", "call_calculator" and "hub_listener" are
// the build's programs, "build/" is the build tree, tools/run_demo.sh runs zoahost as it
// does once setup and build are done, and a path under /tmp/ is the session's own. No
// Resource, CertDir or trace classes are configured, as on a fresh machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Client/ReferenceText.h"
#include "DocSessions.h"
#include "server/RegistryTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDir.h"
#include "zoahost/ChildProcess.h"

#include <nlohmann/json.hpp>

namespace {

using zoahost::ChildProcess;
using zoatest::DocSession;
using zoatest::ScopedEnv;
using zoatest::ScratchDir;

// Guards against a hung program; no measure.
constexpr std::chrono::seconds kCommandLimit{120};

// The documents that may show sessions, relative to the source tree.
std::vector<std::string> documents() {
  std::vector<std::string> found = {"README.md", "examples/README.md"};
  std::vector<std::string> docs;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZOA_SOURCE_DIR) + "/docs")) {
    if (entry.path().extension() == ".md") docs.push_back("docs/" + entry.path().filename().string());
  }
  std::sort(docs.begin(), docs.end());
  found.insert(found.end(), docs.begin(), docs.end());
  return found;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What a documented command's standard output may hold: its results, in the form a
// script reads them. The first line that is not, described; empty when all are.
std::string stdoutFault(const std::string& command, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.rfind("pid[", 0) == 0 || line.rfind("Thrift: ", 0) == 0 || contains(line, "*** ")) {
      return "a line of the bridge's log: " + line;
    }
  }
  if (contains(command.c_str(), "--help")) return std::string();
  // "; echo $?" adds the status as the last line.
  std::vector<std::string> results = lines;
  if (contains(command.c_str(), "echo $?") && !results.empty()) results.pop_back();
  const bool json = contains(command.c_str(), "--json");
  if ((contains(command.c_str(), " describe ") || contains(command.c_str(), " interface ")) && json) {
    std::string text;
    for (const std::string& line : results) text += line + "\n";
    return nlohmann::json::accept(text) ? std::string() : "not one JSON text:\n" + text;
  }
  for (const std::string& line : results) {
    if (contains(command.c_str(), " call ")) {
      if (!nlohmann::json::accept(line)) return "not a JSON value: " + line;
    } else if (contains(command.c_str(), " describe ")) {
      // "<label, padded to 16> <value>"
      if (line.size() < 18 || line[16] != ' ' || line.find_first_not_of("abcdefghijklmnopqrstuvwxyz ") < 16) {
        return "not a row of the table: " + line;
      }
    } else if (contains(command.c_str(), " serve ")) {
      const bool stopLine = line.rfind("received ", 0) == 0 || line == "cleanup done" || line.rfind("stopped: ", 0) == 0;
      if (line != "ready" && !stopLine && !ZOA::Framework::Remoting::ThriftRpc::ReferenceText::parse(line).ok) {
        return "neither a reference text nor ready: " + line;
      }
    }
  }
  return std::string();
}

// A server's output up to and including its line "ready".
std::string upToReady(const std::string& output) {
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    if (output.compare(start, end - start, "ready") == 0) return output.substr(0, end + 1);
  }
  return output;
}

// The scratch directory laid out as the source tree after a build, as far as the
// sessions' commands reach into it.
void layOut(const ScratchDir& scratch, const std::string& binDir) {
  const std::filesystem::path buildDir = std::filesystem::path(binDir).parent_path();
  std::filesystem::create_directory_symlink(buildDir, scratch.path() + "/build");
  std::filesystem::create_directories(scratch.path() + "/tools");
  const std::string stub = scratch.path() + "/tools/run_demo.sh";
  std::ofstream(stub) << "#!/bin/sh\nexec \"" << binDir << "/zoahost\" \"$@\"\n";
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
}

void runSession(const std::string& document, const DocSession& session) {
  SCOPED_TRACE(document + ":" + std::to_string(session.line) + ": session " + session.name);
  ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string binDir = std::filesystem::path(ZOA_ZOAHOST).parent_path().string();
  layOut(scratch, binDir);
  ScopedEnv env;
  env.set("PATH", binDir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  env.set("TMPDIR", scratch.path());
  for (const char* name : {"Resource", "CertDir", "DEBUG_THRIFTBRIDGE", "TbCnxnPoolSize", "TbCnxnConnectTimeoutMs",
                           "TbCnxnCallTimeoutMs", "TbServerIdleTimeoutMs", "TbServerMaxConnections",
                           "TbServerStopTimeoutMs", "TbTcpKeepAliveSec"}) {
    env.unset(name);
  }

  std::vector<std::unique_ptr<ChildProcess>> servers;
  for (const zoatest::SessionStep& step : session.steps) {
    SCOPED_TRACE("$ " + step.command);
    const std::string command = replaceAll(step.command, "/tmp/", scratch.path() + "/");
    const std::string shell = "cd '" + scratch.path() + "' && " + (step.background ? "exec env " : "") + command;
    auto process = std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", shell},
                                                  ChildProcess::Streams::kSeparate);
    ASSERT_TRUE(process->started());
    std::string output;
    std::string errors;
    if (step.background) {
      ASSERT_TRUE(process->waitForLine("ready", kCommandLimit)) << process->output() << process->errorOutput();
      process->readAvailable();
      output = upToReady(process->output());
      errors = process->errorOutput();
    } else {
      process->wait(kCommandLimit);
      output = process->output();
      errors = process->errorOutput();
    }
    const std::vector<std::string> out = zoatest::comparedOutput(output);
    const std::string fault = stdoutFault(" " + step.command + " ", zoatest::readLinesOf(output));
    EXPECT_EQ(fault, "") << "standard output of: " << step.command << "\n" << output;
    if (step.background) {
      servers.push_back(std::move(process));
      if (step.expected.empty()) continue;  // a server whose output the document does not show
    }
    EXPECT_TRUE(zoatest::outputMatches(step.expected, out, zoatest::comparedOutput(errors)))
        << "the document shows:\n"
        << joined(step.expected) << "the command printed on standard output:\n"
        << output << "and on standard error:\n"
        << errors;
  }
  for (const std::unique_ptr<ChildProcess>& server : servers) {
    EXPECT_EQ(0, server->stop()) << server->output() << server->errorOutput();
    EXPECT_EQ(stdoutFault(" serve ", zoatest::readLinesOf(server->output())), "") << server->output();
  }
}

// A fenced block right after a line "<!-- file: PATH -->" is a copy of that file of the
// source tree; each such block, as "path:line: ..." when it is not the file.
std::vector<std::string> quotedFileMismatches(const std::string& document) {
  std::vector<std::string> mismatches;
  std::ifstream in(std::string(ZOA_SOURCE_DIR) + "/" + document);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string marker = "<!-- file: ";
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind(marker, 0) != 0 || lines[i + 1].rfind("```", 0) != 0) continue;
    const std::string path = lines[i].substr(marker.size(), lines[i].find(" -->") - marker.size());
    std::string quoted;
    size_t at = i + 2;
    for (; at < lines.size() && lines[at].rfind("```", 0) != 0; ++at) quoted += lines[at] + "\n";
    std::ifstream file(std::string(ZOA_SOURCE_DIR) + "/" + path);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file || text.str() != quoted) {
      mismatches.push_back(document + ":" + std::to_string(i + 1) + ": the block is not " + path + " as it stands");
    }
    i = at;
  }
  return mismatches;
}

class DocSessions : public testing::TestWithParam<std::string> {};

TEST_P(DocSessions, EveryFileShownIsTheFile) {
  for (const std::string& mismatch : quotedFileMismatches(GetParam())) ADD_FAILURE() << mismatch;
}

TEST_P(DocSessions, EverySessionShownIsWhatTheProgramsPrint) {
  ZOA_REQUIRE_NETNS();
  const std::string document = GetParam();
  const zoatest::DocSessions found = zoatest::docSessions(std::string(ZOA_SOURCE_DIR) + "/" + document);
  for (const std::string& error : found.errors) ADD_FAILURE() << error;
  for (const DocSession& session : found.sessions) runSession(document, session);
}

INSTANTIATE_TEST_SUITE_P(Documents, DocSessions, testing::ValuesIn(documents()),
                         [](const testing::TestParamInfo<std::string>& document) {
                           std::string name = document.param;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
