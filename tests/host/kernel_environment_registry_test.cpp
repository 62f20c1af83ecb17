// EnvironmentRegistryService: the secure name pairs and the checks on their sources.
#include "ZOA/Services/EnvironmentRegistryService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "ZOA/HostResultCodes.h"
#include "support/ScopedEnv.h"

namespace {

using ZOA::EnvironmentRegistryService;
using Pairs = std::vector<EnvironmentRegistryService::NamePair>;
using zoatest::ScopedEnv;

// Only composes a name and creates nothing. The process id keeps test processes running at the
// same time apart, and tag does the same for the tests within one process.
std::string tempPath(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/zoa_envreg_" + tag + "_" + std::to_string(::getpid());
}

// The text of the configuration error that `f` raises.
template <class F>
std::string configErrorOf(F f) {
  // Exceptions of another type pass through and fail the calling test. The checks here are
  // non-fatal on purpose: a fatal FAIL() needs a function returning void, and this one still has
  // to return a text to compare.
  try {
    f();
  } catch (const ZOA::ZOASystemException_20& e) {
    EXPECT_EQ(e.getCode(), ZOA::HostCodes::kConfigurationError);
    return e.getText();
  }
  ADD_FAILURE() << "no configuration error";
  return "";
}

TEST(EnvironmentRegistryService, ListFormAcceptsPairsAndWildcards) {
  // Blanks around an entry are dropped, and empty entries, as between the two commas and after the
  // last one, are skipped. The four commas therefore yield three pairs, in their order in the
  // list.
  EXPECT_EQ(EnvironmentRegistryService::parsePairList(" Calc:* ,, Impl:ZOA.Framework.IThing,*:*,", "test"),
            (Pairs{{"Calc", "*"}, {"Impl", "ZOA.Framework.IThing"}, {"*", "*"}}));
  EXPECT_TRUE(EnvironmentRegistryService::parsePairList("", "test").empty());
}

TEST(EnvironmentRegistryService, ListFormRejectsMalformedEntries) {
  const std::string form = " is not of the form implementation:interface";
  const std::string name =
      " (expected '*' or 1 to 256 printable characters without blanks, ':', ',', '#' or '*')";
  // "V" is the source label passed to the parser and opens each message. Entries count from 1, so
  // the faulty second entry of "Calc:*,Calc" is reported as entry 2. Unprintable bytes appear as
  // \x01 and \xff, and a name too long to show is cut after 80 characters.
  struct Case {
    std::string list;
    std::string text;
  } cases[] = {
      {"Calc:*,Calc", "V, entry 2: 'Calc'" + form},
      {"Calc:A:B", "V, entry 1: 'Calc:A:B'" + form},
      {":Intf", "V, entry 1: invalid name ''" + name},
      {"Calc:", "V, entry 1: invalid name ''" + name},
      {"Ca lc:I", "V, entry 1: invalid name 'Ca lc'" + name},
      {"C*:I", "V, entry 1: invalid name 'C*'" + name},
      {"Calc:I#1", "V, entry 1: invalid name 'I#1'" + name},
      {"Calc:I\x01\xff", "V, entry 1: invalid name 'I\\x01\\xff'" + name},
      {"Calc:" + std::string(257, 'i'), "V, entry 1: invalid name '" + std::string(80, 'i') + "...'" + name},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(configErrorOf([&] { EnvironmentRegistryService::parsePairList(c.list, "V"); }), c.text) << c.list;
  }
  // 256 characters is the longest name allowed; the last row above fails with one more.
  EXPECT_NO_THROW(EnvironmentRegistryService::parsePairList("Calc:" + std::string(256, 'i'), "V"));
}

TEST(EnvironmentRegistryService, FileFormWithCommentsBothSeparatorsAndLineNumbers) {
  // Covers a comment line, CRLF line ends, an empty line, a trailing comment, a tab as separator
  // and a last line without a newline. Blanks and a colon both separate the two names.
  EXPECT_EQ(EnvironmentRegistryService::parsePairText("# secure objects\r\n"
                                                      "Calc   ZOA.Demo.ICalc\r\n"
                                                      "\n"
                                                      "  Store:*   # every interface of Store\n"
                                                      "*\t*",
                                                      "pairs.txt"),
            (Pairs{{"Calc", "ZOA.Demo.ICalc"}, {"Store", "*"}, {"*", "*"}}));
  EXPECT_EQ(configErrorOf([] { EnvironmentRegistryService::parsePairText("Calc I\n\nCalc I J\n", "pairs.txt"); }),
            "pairs.txt:3: 'Calc I J' has more than two names (expected 'implementation interface')");
  EXPECT_EQ(configErrorOf([] { EnvironmentRegistryService::parsePairText("Calc\n", "pairs.txt"); }),
            "pairs.txt:1: 'Calc' is not of the form implementation:interface");
  // The blank has already split the line into two names, so the colon belongs to the second name,
  // where it is not allowed.
  EXPECT_EQ(configErrorOf([] { EnvironmentRegistryService::parsePairText("Calc I:J\n", "pairs.txt"); }),
            "pairs.txt:1: invalid name 'I:J' (expected '*' or 1 to 256 printable characters without blanks, "
            "':', ',', '#' or '*')");
}

TEST(EnvironmentRegistryService, FileMustBeARegularFileOfBoundedSize) {
  std::string missing = tempPath("missing");
  ::unlink(missing.c_str());
  // The reason at the end is the system's own text for a file that does not exist.
  EXPECT_EQ(configErrorOf([&] { EnvironmentRegistryService::parsePairFile(missing); }),
            "secure name pairs file '" + missing + "': No such file or directory");
  EXPECT_EQ(configErrorOf([] { EnvironmentRegistryService::parsePairFile("/"); }),
            "secure name pairs file '/' is not a regular file");
  std::string big = tempPath("big");
  {
    // The stream lives in its own block so that it is flushed and closed before the file is read.
    std::ofstream out(big);
    std::string line = "Calc:I\n";
    // Each line has 7 bytes. 1048576 / 7 is 149796 in whole numbers, and one more line gives
    // 149797 * 7 = 1048579 bytes, 3 over the limit of 1 MiB.
    for (int i = 0; i < (1 << 20) / 7 + 1; ++i) out << line;
  }
  EXPECT_EQ(configErrorOf([&] { EnvironmentRegistryService::parsePairFile(big); }),
            "secure name pairs file '" + big + "' is larger than 1 MiB");
  ::unlink(big.c_str());
}

TEST(EnvironmentRegistryService, EnvironmentCombinesFileAndList) {
  std::string file = tempPath("pairs");
  { std::ofstream(file) << "FromFile Intf\n"; }
  {
    ScopedEnv f("ZOA_SECURE_NAME_PAIRS_FILE", file.c_str());
    ScopedEnv l("ZOA_SECURE_NAME_PAIRS", "FromList:*");
    // The two sources are added together, the pairs of the file first and those of the list after
    // them.
    EXPECT_EQ(EnvironmentRegistryService::fromEnvironment()->getSecureNamePairs(),
              (Pairs{{"FromFile", "Intf"}, {"FromList", "*"}}));
  }
  {
    ScopedEnv f("ZOA_SECURE_NAME_PAIRS_FILE", nullptr);
    ScopedEnv l("ZOA_SECURE_NAME_PAIRS", nullptr);
    // With neither variable set there is still a registry, just one without pairs.
    EXPECT_TRUE(EnvironmentRegistryService::fromEnvironment()->getSecureNamePairs().empty());
  }
  {
    ScopedEnv f("ZOA_SECURE_NAME_PAIRS_FILE", file.c_str());
    // An entry without an interface makes the whole call fail, even though the file beside it is
    // good.
    ScopedEnv l("ZOA_SECURE_NAME_PAIRS", "FromList");
    EXPECT_THROW(EnvironmentRegistryService::fromEnvironment(), ZOA::ZOASystemException_20);
  }
  ::unlink(file.c_str());
}

TEST(EnvironmentRegistryService, SetterChecksEveryName) {
  auto registry = ZOA::makeService<EnvironmentRegistryService>();
  registry->setSecureNamePairs({{"Calc", "*"}});
  try {
    // The first pair is valid, so a setter that stored pairs while checking them would already
    // have changed the list. The old list has to survive until the whole new one has passed.
    registry->setSecureNamePairs({{"Calc", "*"}, {"bad name", "I"}});
    FAIL() << "accepted a bad name";
  } catch (const ZOA::ZOASystemException_20& e) {
    // A bad name given by calling code is an invalid argument, while the same fault in a file or
    // variable is a configuration error.
    EXPECT_EQ(e.getCode(), ZOA::HostCodes::kInvalidArgument);
    // rfind with position 0 finds the text only at the very start, so this compares the beginning
    // and leaves the rest of the message open.
    EXPECT_EQ(e.getText().rfind("setSecureNamePairs, pair 2: invalid name 'bad name'", 0), 0u) << e.getText();
  }
  EXPECT_EQ(registry->getSecureNamePairs(), (Pairs{{"Calc", "*"}})) << "a rejected list changes nothing";
}

}  // namespace
