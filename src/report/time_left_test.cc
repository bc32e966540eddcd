/*
 * Pins down the estimate of the time left in a build and the text it is shown as, each with a
 * table of worked cases.
 */
#include <gtest/gtest.h>

#include "report/console_report.h"

namespace {

// Each running pair is a start in seconds and an expected length in microseconds. Started at 10
// and seen at 14, a run has used 4 s, so 30 becomes 26. One run left with 8 places divides by 1,
// not 8.
TEST(TimeLeft, ExpectedRunsLessWhatTheRunningOnesHadOverTheRunsAtOnce) {
  struct Case {
    const char* name;
    double expected_left;  // microseconds
    std::vector<std::pair<double, double>> running;
    double now;
    size_t runs_left, capacity;
    double seconds;
  } cases[] = {
      {"serial, nothing running", 30e6, {}, 0, 3, 1, 30},
      {"two at once", 30e6, {}, 0, 3, 2, 15},
      {"fewer runs left than places", 30e6, {}, 0, 1, 8, 30},
      {"a run has had 4 s of its 10", 30e6, {{10, 10e6}}, 14, 3, 1, 26},
      {"a run past its expected time counts as done", 30e6, {{0, 10e6}}, 50, 3, 1, 20},
      {"never below nothing", 5e6, {{0, 10e6}}, 50, 1, 1, 0},
      {"no runs left", 0, {}, 0, 0, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(time_left(c.expected_left, c.running, c.now, c.runs_left, c.capacity), c.seconds) << c.name;
  }
}

TEST(TimeLeft, SecondsThenMinutes) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "0 s left"}, {0.2, "1 s left"}, {59.5, "60 s left"}, {119, "119 s left"},
               {120, "2 min left"}, {149, "2 min left"}, {151, "3 min left"}, {3600, "60 min left"}};
  for (const Case& c : cases) EXPECT_EQ(time_left_text(c.seconds), c.text) << c.seconds;
}

}  // namespace
