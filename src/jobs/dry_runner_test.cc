#include "jobs/dry_runner.h"

#include <gtest/gtest.h>

#include "jobs/interrupt.h"

namespace {

Job job(uint32_t id, const char* source) {
  Job j;
  j.id = id;
  j.line = source;
  j.source = source;
  return j;
}

// -n runs one at a time, as the serial mode would, each ending at once.
TEST(DryRunner, OneAtATimeAndEachEndsAtOnce) {
  DryRunner runner;
  ASSERT_TRUE(runner.can_start());
  runner.start(job(3, "a"));
  EXPECT_FALSE(runner.can_start());
  Interrupts interrupts;
  std::vector<JobResult> ended = runner.wait(interrupts);
  EXPECT_EQ(interrupts.unpassed, 0);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].id, 3u);
  EXPECT_EQ(ended[0].status, 0);
  EXPECT_FALSE(ended[0].changed_files);
  EXPECT_TRUE(runner.can_start());
}

}  // namespace
