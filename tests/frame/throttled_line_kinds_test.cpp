// The limit on repeated lines by kind, and the Thrift library's messages through it.
#include "Frame/ThrottledLineKinds.h"

#include <gtest/gtest.h>

#include <string>

#include "Frame/Trace.h"
#include "ZOA/Kernel.h"

namespace {

using namespace ZOA::Framework::Remoting::ThriftRpc;

TEST(ThrottledLineKinds, AKindIsTheTextWithEachRunOfDigitsAsOne) {
  const struct {
    const char* text;
    const char* kind;
  } cases[] = {
      {"TServerSocket::acceptImpl() ::accept() : Too many open files",
       "TServerSocket::acceptImpl() ::accept() : Too many open files"},
      {"TServerSocket::listen() Could not bind to port 32768",
       "TServerSocket::listen() Could not bind to port #"},
      {"TSocket::read() recv() <Host: 127.0.0.1 Port: 51234>: Connection reset by peer",
       "TSocket::read() recv() <Host: #.#.#.# Port: #>: Connection reset by peer"},
      {"0", "#"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kind, ThrottledLineKinds::kindOf(c.text)) << c.text;
  const std::string longText(1000, 'x');
  EXPECT_EQ(std::string(ThrottledLineKinds::kKindLength, 'x'), ThrottledLineKinds::kindOf(longText));
}

TEST(ThrottledLineKinds, EachKindIsLimitedOnItsOwn) {
  ThrottledLineKinds kinds(1000);
  const struct {
    const char* text;
    int64_t now;
    bool written;
    uint64_t skipped;  // checked when written
  } steps[] = {
      {"accept() : Too many open files", 5000, true, 0},
      {"accept() : Too many open files", 5001, false, 0},
      {"Could not bind to port 32768", 5002, true, 0},   // another kind comes whole
      {"Could not bind to port 32769", 5003, false, 0},  // the same kind, another number
      {"accept() : Too many open files", 5500, false, 0},
      {"accept() : Too many open files", 6000, true, 2},
      {"Could not bind to port 32770", 6002, true, 1},
      {"SSL_shutdown: shutdown while in init", 6003, true, 0},
  };
  for (const auto& step : steps) {
    uint64_t skipped = 99;
    EXPECT_EQ(step.written, kinds.admit(step.text, step.now, &skipped))
        << step.text << " at " << step.now;
    if (step.written) {
      EXPECT_EQ(step.skipped, skipped) << step.text << " at " << step.now;
    }
  }
}

TEST(ThrottledLineKinds, KindsBeyondTheTableShareOneLimit) {
  ThrottledLineKinds kinds(1000);
  uint64_t skipped = 0;
  for (size_t i = 0; i < ThrottledLineKinds::kMaxKinds; ++i) {
    EXPECT_TRUE(kinds.admit("kind " + std::string(i + 1, 'k'), 5000, &skipped)) << i;
  }
  EXPECT_TRUE(kinds.admit("one more kind", 5000, &skipped));
  EXPECT_FALSE(kinds.admit("and another", 5000, &skipped));
  EXPECT_FALSE(kinds.admit("one more kind", 5001, &skipped));
  // The table's own kinds keep their own limits.
  EXPECT_FALSE(kinds.admit("kind k", 5001, &skipped));
  EXPECT_TRUE(kinds.admit("kind k", 6000, &skipped));
  EXPECT_EQ(1u, skipped);
}

// Regression: a peer at the descriptor limit made Thrift report every failed accept
// through the output hook, four lines a second for as long as the peers kept it there
// (920 lines in 230 s). Repeats now come at most once a second; another message, and
// the first of each kind, come whole.
TEST(ThriftOutput, RepeatsOfOneKindAreLimitedOthersComeWhole) {
  ZOA::Kernel::instance().reset();
  testing::internal::CaptureStdout();
  for (int i = 0; i < 50; ++i) thriftOutput("ThriftOutputTest: accept() : Too many open files");
  for (int port = 40000; port < 40050; ++port) {
    thriftOutput(("ThriftOutputTest: Could not bind to port " + std::to_string(port)).c_str());
  }
  thriftOutput("ThriftOutputTest: a message that comes once");
  const std::string out = testing::internal::GetCapturedStdout();
  // The bursts fit in the one-second interval, so each kind comes once.
  EXPECT_EQ("Thrift: ThriftOutputTest: accept() : Too many open files\n"
            "Thrift: ThriftOutputTest: Could not bind to port 40000\n"
            "Thrift: ThriftOutputTest: a message that comes once\n",
            out);
}

}  // namespace
