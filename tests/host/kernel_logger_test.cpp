// LoggerService: its three sinks, the environment selection and concurrent callers.
#include "ZOA/Services/LoggerService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "ZOA/HostResultCodes.h"
#include "support/ScopedEnv.h"

namespace {

using ZOA::LoggerService;
using zoatest::ScopedEnv;

// A file name of its own under the temporary directory, removed afterwards.
class TempFile {
 public:
  // The process id keeps test processes running at once apart, and the counter keeps apart several
  // objects in one process, as in /tmp/zoa_logger_test_4242_0.log. The unlink clears what an
  // earlier process with the same id may have left behind; the file sink appends, so old lines
  // would otherwise show up in contents().
  TempFile() {
    const char* dir = std::getenv("TMPDIR");
    m_path = std::string(dir ? dir : "/tmp") + "/zoa_logger_test_" + std::to_string(::getpid()) + "_" +
             std::to_string(s_counter++) + ".log";
    ::unlink(m_path.c_str());
  }
  ~TempFile() { ::unlink(m_path.c_str()); }
  const std::string& path() const { return m_path; }
  // Opens the file anew on each call, so it returns what has reached the file by then. A file that
  // does not exist reads as an empty string.
  std::string contents() const {
    std::ifstream in(m_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  // A plain int, not an atomic: objects must be made by one thread at a time, as the tests here do
  // before they start any threads.
  static inline int s_counter = 0;
  std::string m_path;
};

TEST(LoggerService, MemorySinkCapturesLinesWithLevelsUntilCleared) {
  auto logger = LoggerService::inMemory();
  EXPECT_EQ(logger->sink(), LoggerService::Sink::Memory);
  EXPECT_EQ(logger->log("pid[1] first", 0).errorCode, 0u);
  EXPECT_EQ(logger->log("Thrift: second", 2).errorCode, 0u);
  auto entries = logger->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, 0);
  EXPECT_EQ(entries[1].level, 2);
  // lines() gives the texts alone, in call order; the levels are seen only through entries().
  EXPECT_EQ(logger->lines(), (std::vector<std::string>{"pid[1] first", "Thrift: second"}));
  logger->clear();
  EXPECT_TRUE(logger->lines().empty());
}

TEST(LoggerService, FileSinkAppendsOneLinePerCall) {
  TempFile file;
  { std::ofstream(file.path()) << "earlier line\n"; }
  {
    auto logger = LoggerService::toFile(file.path());
    EXPECT_EQ(logger->sink(), LoggerService::Sink::File);
    logger->log("one", 0);
    // Two loggers hold the same file open and take turns. The expected order needs each line to go
    // to the current end of the file at the time of its call; with a write position of its own,
    // the first logger would put "three" over "two".
    auto other = LoggerService::toFile(file.path());
    other->log("two", 3);
    logger->log("three", 1);
    EXPECT_TRUE(logger->lines().empty()) << "only the memory sink captures";
  }
  EXPECT_EQ(file.contents(), "earlier line\none\ntwo\nthree\n");
}

TEST(LoggerService, ConcurrentCallersNeverMixLines) {
  TempFile file;
  auto toFile = LoggerService::toFile(file.path());
  auto toMemory = LoggerService::inMemory();
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The last character names the thread, so a line can be checked without knowing who wrote
      // it: thread 3 writes "thread 3 " and then 100 times 'd'.
      std::string text = "thread " + std::to_string(t) + " " + std::string(100, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        toFile->log(text, 0);
        toMemory->log(text, 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(toMemory->lines().size(), static_cast<size_t>(kThreads * kLines));
  // Read while toFile is still alive, so each line must have reached the file by the time its log
  // call returned.
  std::istringstream lines(file.contents());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // 7 characters for "thread ", one digit, one space and 100 letters make 109, which holds only
    // while thread numbers have one digit. Being an ASSERT, it also stops an empty line from
    // reaching back() below.
    ASSERT_EQ(line.size(), 109u) << line;
    char c = line.back();
    ASSERT_EQ(line, "thread " + std::to_string(c - 'a') + " " + std::string(100, c));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LoggerService, EnvironmentSelectsTheSink) {
  TempFile file;
  {
    ScopedEnv log("ZOA_LOG", nullptr);
    ScopedEnv logFile("ZOA_LOG_FILE", nullptr);
    EXPECT_FALSE(LoggerService::fromEnvironment());
  }
  {
    ScopedEnv log("ZOA_LOG", "stderr");
    ScopedEnv logFile("ZOA_LOG_FILE", nullptr);
    auto logger = LoggerService::fromEnvironment();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->sink(), LoggerService::Sink::StandardError);
  }
  {
    ScopedEnv log("ZOA_LOG", "stdout");
    ScopedEnv logFile("ZOA_LOG_FILE", nullptr);
    auto logger = LoggerService::fromEnvironment();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->sink(), LoggerService::Sink::StandardOutput);
    testing::internal::CaptureStdout();
    logger->log("to standard output", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to standard output\n");
  }
  {
    ScopedEnv log("ZOA_LOG", "stderr");
    ScopedEnv logFile("ZOA_LOG_FILE", file.path().c_str());
    auto logger = LoggerService::fromEnvironment();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->sink(), LoggerService::Sink::File) << "the file wins";
    logger->log("to the file", 0);
    EXPECT_EQ(file.contents(), "to the file\n");
  }
}

TEST(LoggerService, BadConfigurationIsReportedNotIgnored) {
  {
    ScopedEnv log("ZOA_LOG", "syslog");
    ScopedEnv logFile("ZOA_LOG_FILE", nullptr);
    try {
      LoggerService::fromEnvironment();
      // Reached only when nothing was thrown. FAIL records the failure and returns from the test,
      // so the catch below does not swallow it.
      FAIL() << "expected a configuration error";
    } catch (const ZOA::ZOASystemException_20& e) {
      EXPECT_EQ(e.getCode(), ZOA::HostCodes::kConfigurationError);
      EXPECT_EQ(e.getText(), "ZOA_LOG: unknown logger 'syslog' (expected 'stderr' or 'stdout', or set ZOA_LOG_FILE)");
    }
  }
  {
    ScopedEnv logFile("ZOA_LOG_FILE", "/nonexistent-dir-for-zoa-tests/x.log");
    try {
      LoggerService::fromEnvironment();
      FAIL() << "expected a configuration error";
    } catch (const ZOA::ZOASystemException_20& e) {
      EXPECT_EQ(e.getCode(), ZOA::HostCodes::kConfigurationError);
      // rfind with position 0 can match only at the start, so this is a prefix check; whatever
      // follows the last colon is left open.
      EXPECT_EQ(e.getText().rfind("LoggerService: cannot open log file '/nonexistent-dir-for-zoa-tests/x.log': ", 0),
                0u)
          << e.getText();
    }
  }
}

}  // namespace
