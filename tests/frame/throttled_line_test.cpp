// The limit on repeated always-written lines.
#include "Frame/ThrottledLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Frame/Trace.h"
#include "ZOA/Kernel.h"

namespace {

using namespace ZOA::Framework::Remoting::ThriftRpc;

TEST(ThrottledLine, FirstLineThenOnePerIntervalWithTheCountLeftOut) {
  ThrottledLine line(1000);
  struct Step {
    int64_t now;
    bool written;
    uint64_t skipped;  // checked when written
  } steps[] = {
      {5000, true, 0},    // the first is always written, whatever the clock says
      {5001, false, 0},  {5999, false, 0},
      {6000, true, 2},    // one interval after the last line written
      {6000, false, 0},
      {9000, true, 1},
      {20000, true, 0},   // nothing left out since the last one
      {100, false, 0},    // a clock behind the last line counts as within the interval
  };
  for (const Step& step : steps) {
    uint64_t skipped = 99;
    EXPECT_EQ(step.written, line.admit(step.now, &skipped)) << "at " << step.now;
    if (step.written) {
      EXPECT_EQ(step.skipped, skipped) << "at " << step.now;
    }
  }
}

TEST(ThrottledLine, WrittenLinesCarryTheCountOfThoseLeftOut) {
  EXPECT_EQ("", ThrottledLine::skippedSuffix(0));
  EXPECT_EQ(" (1 similar line left out)", ThrottledLine::skippedSuffix(1));
  EXPECT_EQ(" (920 similar lines left out)", ThrottledLine::skippedSuffix(920));

  ZOA::Kernel::instance().reset();
  ThrottledLine line;  // one second: the burst below fits in it
  testing::internal::CaptureStdout();
  int written = 0;
  for (int i = 0; i < 1000; ++i) written += line.write("*** accept failed") ? 1 : 0;
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(1, written);
  EXPECT_EQ("pid[" + std::to_string(::getpid()) + "] *** accept failed\n", out);
}

}  // namespace
