// The loadable library exports exactly one symbol: the entry point the host looks up.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

struct PipeClose {
  void operator()(FILE* f) const { ::pclose(f); }
};

TEST(ExportedSymbols, OnlyTheEntryPointIsExported) {
  const std::string command = std::string("nm -D --defined-only '") + ZOA_BRIDGE_LIBRARY + "'";
  std::unique_ptr<FILE, PipeClose> pipe(::popen(command.c_str(), "r"));
  ASSERT_TRUE(pipe) << command;
  std::set<std::string> functions;
  std::set<std::string> others;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    // T text, W weak, i indirect function: everything a caller could reach as code.
    if (type == "T" || type == "W" || type == "i") {
      functions.insert(name);
    } else {
      others.insert(name);
    }
  }
  EXPECT_EQ(std::set<std::string>{"ZOABridge_Bridge_initialize"}, functions);
  EXPECT_TRUE(others.empty()) << "exported data symbol: " << *others.begin();
}

}  // namespace
