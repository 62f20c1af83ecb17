// Every option that zoahost's --help texts list is described in the manual page and
// offered by the bash completion: the built page (zoahost/zoahost.1.scd) shows it as an
// option, and the completion offers it after the command whose help lists it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

// The long options that a help text lists: the lines that begin with one (the words of
// the descriptions mention other commands' options too).
std::set<std::string> optionsIn(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line.compare(start, 2, "--") != 0) continue;
    size_t end = start + 2;
    while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '-')) ++end;
    if (end > start + 2) options.insert(line.substr(start, end - start));
  }
  return options;
}

// What the completion offers for an option after `words` ("serve", or nothing before
// the command).
std::set<std::string> completedOptions(const std::string& words) {
  const std::string script = "source '" ZOA_SOURCE_DIR "/zoahost/zoahost-completion.bash'; COMP_WORDS=(zoahost " +
                             words + " --); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _zoahost; printf '%s\\n' \"${COMPREPLY[@]}\"";
  std::set<std::string> offered;
  // Handed over in the environment: the script's own quotes then need no escaping.
  ::setenv("ZOA_COMPLETION_SCRIPT", script.c_str(), 1);
  std::istringstream out(commandOutput("bash -c \"$ZOA_COMPLETION_SCRIPT\""));
  for (std::string line; std::getline(out, line);) offered.insert(line);
  return offered;
}

// Whether the built page describes the option in an entry of its own: scdoc writes the
// entry's head as a line that begins with the option in bold (\fB--name\fR), and
// indents the text below it.
bool pageDescribes(const std::vector<std::string>& page, const std::string& option) {
  for (size_t i = 0; i + 1 < page.size(); ++i) {
    if (page[i].rfind("\\fB" + option + "\\fR", 0) == 0 && page[i + 1] == ".RS 4") return true;
  }
  return false;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OptionsDocumented, EveryHelpOptionIsInTheManualPageAndTheCompletion) {
  std::vector<std::string> page;
  std::istringstream pageLines(fileText(ZOA_MANUAL_PAGE));
  for (std::string line; std::getline(pageLines, line);) page.push_back(line);
  ASSERT_FALSE(page.empty()) << "the manual page was not built: " << ZOA_MANUAL_PAGE;
  const struct {
    const char* command;  // "" for the overview
  } helps[] = {{""}, {"init"}, {"serve"}, {"describe"}, {"call"}, {"interface"}};
  for (const auto& help : helps) {
    const std::string command = help.command;
    const std::string shown = command.empty() ? "zoahost --help" : "zoahost " + command + " --help";
    std::set<std::string> options = optionsIn(commandOutput("'" ZOA_ZOAHOST "' " + command + " --help"));
    // The overview lists commands, not options: its two options stand in its usage lines.
    if (command.empty()) options = {"--help", "--version"};
    ASSERT_FALSE(options.empty()) << shown << " lists no option";
    const std::set<std::string> offered = completedOptions(command);
    for (const std::string& option : options) {
      EXPECT_TRUE(pageDescribes(page, option))
          << "option " << option << ", listed by `" << shown
          << "`, has no entry in the manual page (zoahost/zoahost.1.scd): a line *" << option
          << "* with its text indented below";
      EXPECT_EQ(1u, offered.count(option))
          << "option " << option << ", listed by `" << shown << "`, is not offered by the bash completion after `zoahost"
          << (command.empty() ? "" : " " + command) << "` (zoahost/zoahost-completion.bash)";
    }
  }
}

// Every variable of the README's configuration table has an entry in the page's
// ENVIRONMENT section.
TEST(OptionsDocumented, EverySettingOfTheReadmeIsInTheManualPage) {
  const std::string readme = fileText(ZOA_SOURCE_DIR "/README.md");
  const size_t table = readme.find("\n## Configuration\n");
  ASSERT_NE(table, std::string::npos) << "README.md has no Configuration section";
  const size_t end = readme.find("\n## ", table + 1);
  std::set<std::string> variables;
  std::istringstream lines(readme.substr(table, end - table));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    // The first cell: one or more `NAME`s.
    const std::string cell = line.substr(0, line.find(" |", 2));
    for (size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', at)) {
      const size_t close = cell.find('`', at + 1);
      if (close == std::string::npos) break;
      variables.insert(cell.substr(at + 1, close - at - 1));
      at = close + 1;
    }
  }
  ASSERT_GT(variables.size(), 10u) << "the configuration table was not found whole";
  const std::string page = fileText(ZOA_MANUAL_PAGE);
  const size_t environment = page.find(".SH ENVIRONMENT");
  ASSERT_NE(environment, std::string::npos) << "the manual page has no ENVIRONMENT section";
  const std::string section = page.substr(environment, page.find(".SH ", environment + 1) - environment);
  for (const std::string& variable : variables) {
    EXPECT_NE(section.find("\\fB" + variable + "\\fR"), std::string::npos)
        << "the README's configuration table has " << variable
        << ", the manual page's ENVIRONMENT section (zoahost/zoahost.1.scd) has no *" << variable << "*";
  }
}

}  // namespace
