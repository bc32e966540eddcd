#include "jobs/process_runner.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

// Slots from a count of tokens, as a jobserver gives them.
struct CountingSlots : ProcessRunner::Slots {
  explicit CountingSlots(int tokens) : free(tokens) {}
  int free;
  int taken = 0;
  bool take() override {
    if (free == 0) return false;
    --free;
    ++taken;
    return true;
  }
  void give() override {
    ++free;
    --taken;
    after_gives.push_back(taken);
  }
  std::vector<int> after_gives;  // taken after each give
  int wait_fd() override { return -1; }
};

Job job(uint32_t id, const char* line) {
  Job j;
  j.id = id;
  j.line = line;
  return j;
}

// The first run has the implicit slot; each one beyond takes a token, one a
// start however often can_start is asked; every token comes back.
TEST(ProcessRunner, RunsBeyondTheFirstHoldATokenEach) {
  Console console;
  console.out.fd = console.err.fd = -1;
  ProcessRunnerOptions options;
  options.capacity = 8;
  options.capture = true;
  CountingSlots slots(2);
  {
    ProcessRunner runner(console, options);
    runner.set_slots(&slots);
    EXPECT_TRUE(runner.can_start());
    runner.start(job(1, "sleep 30"));
    EXPECT_EQ(slots.taken, 0) << "the first run is free";
    EXPECT_TRUE(runner.can_start());
    EXPECT_TRUE(runner.can_start());
    EXPECT_EQ(slots.taken, 1) << "asked twice, taken once";
    runner.start(job(2, "sleep 30"));
    EXPECT_TRUE(runner.can_start());
    runner.start(job(3, "sleep 30"));
    EXPECT_EQ(slots.taken, 2);
    EXPECT_FALSE(runner.can_start()) << "no token left: the capacity does not count";
    runner.pass_on(SIGTERM);
    size_t ended = 0;
    while (ended < 3) {
      int sig = 0;
      ended += runner.wait(sig).size();
    }
    EXPECT_EQ(slots.taken, 0);
    // The first run ends while the others go on: its token is kept for the
    // start that follows, which takes none; the runs at once stay at three.
    runner.start(job(7, "exit 0"));
    EXPECT_TRUE(runner.can_start());
    runner.start(job(8, "sleep 30"));
    EXPECT_TRUE(runner.can_start());
    runner.start(job(9, "sleep 30"));
    EXPECT_EQ(slots.taken, 2);
    int sig7 = 0;
    std::vector<JobResult> first;
    while (first.empty()) first = runner.wait(sig7);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id, 7u);
    EXPECT_EQ(slots.taken, 2) << "kept for the next start";
    EXPECT_TRUE(runner.can_start());
    EXPECT_EQ(slots.taken, 2) << "which needs no other";
    runner.start(job(10, "sleep 0.2"));
    EXPECT_FALSE(runner.can_start()) << "three runs, two tokens: no more";
    std::vector<JobResult> second;
    while (second.empty()) second = runner.wait(sig7);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].id, 10u);
    // No start follows: the spare goes back before the wait sleeps, while
    // two runs go on, and the last when none is left.
    slots.after_gives.clear();
    runner.pass_on(SIGTERM);
    for (size_t ended7 = 0; ended7 < 2;) ended7 += runner.wait(sig7).size();
    EXPECT_EQ(slots.after_gives, (std::vector<int>{1, 0}));
    // A token taken for a start that does not come goes back at the wait.
    runner.start(job(4, "sleep 30"));
    EXPECT_TRUE(runner.can_start());
    EXPECT_EQ(slots.taken, 1);
    runner.pass_on(SIGTERM);
    int sig = 0;
    while (runner.wait(sig).empty()) {
    }
    EXPECT_EQ(slots.taken, 0);
    // One left running when the runner goes: ended, its token back.
    runner.start(job(5, "sleep 30"));
    EXPECT_TRUE(runner.can_start());
    runner.start(job(6, "sleep 30"));
    EXPECT_EQ(slots.taken, 1);
  }
  EXPECT_EQ(slots.taken, 0);
}

}  // namespace
