#include "jobs/process_runner.h"

#include <csignal>
#include <gtest/gtest.h>

#include "jobs/interrupt.h"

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

// One step of a row's script, and what it must find.
struct Act {
  enum Kind { start, can_start, taken, pass_on_term, wait_ends, wait_first, forget_gives, gives } kind = start;
  uint32_t id = 0;          // start: the run; wait_first: the run that must end first
  const char* line = "";    // start
  bool yes = false;         // can_start: what it must say
  int count = 0;            // taken: the tokens held; wait_ends: the runs to wait for
  std::vector<int> after;   // gives: taken after each give since forget_gives
};
Act act(Act::Kind kind) {
  Act a;
  a.kind = kind;
  return a;
}
Act Start(uint32_t id, const char* line) {
  Act a = act(Act::start);
  a.id = id;
  a.line = line;
  return a;
}
Act Can(bool yes) {
  Act a = act(Act::can_start);
  a.yes = yes;
  return a;
}
Act Taken(int count) {
  Act a = act(Act::taken);
  a.count = count;
  return a;
}
Act Term() { return act(Act::pass_on_term); }
Act WaitEnds(int count) {
  Act a = act(Act::wait_ends);
  a.count = count;
  return a;
}
Act WaitFirst(uint32_t id) {
  Act a = act(Act::wait_first);
  a.id = id;
  return a;
}
Act ForgetGives() { return act(Act::forget_gives); }
Act Gives(std::vector<int> after) {
  Act a = act(Act::gives);
  a.after = std::move(after);
  return a;
}

struct Row {
  const char* name;
  int tokens;
  std::vector<Act> script;  // then the runner goes, ending what still runs
};

void play(ProcessRunner& runner, CountingSlots& slots, const Act& act) {
  Interrupts sig;
  switch (act.kind) {
    case Act::start: runner.start(job(act.id, act.line)); break;
    case Act::can_start: EXPECT_EQ(runner.can_start(), act.yes); break;
    case Act::taken: EXPECT_EQ(slots.taken, act.count); break;
    case Act::pass_on_term: runner.pass_on(SIGTERM); break;
    case Act::wait_ends:
      for (int ended = 0; ended < act.count;) ended += static_cast<int>(runner.wait(sig).size());
      break;
    case Act::wait_first: {
      std::vector<JobResult> first;
      while (first.empty()) first = runner.wait(sig);
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].id, act.id);
      break;
    }
    case Act::forget_gives: slots.after_gives.clear(); break;
    case Act::gives: EXPECT_EQ(slots.after_gives, act.after); break;
  }
}

// The first run has the implicit slot; each one beyond takes a token, one a
// start however often can_start is asked; every token comes back, also when
// the runner goes with runs still going on.
TEST(ProcessRunner, RunsBeyondTheFirstHoldATokenEach) {
  const Row rows[] = {
      {"the first run is free, each beyond takes one token, and the capacity does not count past the tokens", 2,
       {Can(true), Start(1, "sleep 30"), Taken(0), Can(true), Can(true), Taken(1), Start(2, "sleep 30"), Can(true),
        Start(3, "sleep 30"), Taken(2), Can(false), Term(), WaitEnds(3), Taken(0)}},
      {"the first run ends while others go on: its token is kept for the next start, which takes none", 2,
       {Start(7, "exit 0"), Can(true), Start(8, "sleep 30"), Can(true), Start(9, "sleep 30"), Taken(2), WaitFirst(7),
        Taken(2), Can(true), Taken(2), Start(10, "sleep 0.2"), Can(false), WaitFirst(10)}},
      {"with no start to come, the spare goes back before the wait sleeps, and the last when none is left", 2,
       {Start(1, "sleep 30"), Can(true), Start(2, "sleep 30"), Can(true), Start(3, "exit 0"), WaitFirst(3), ForgetGives(),
        Term(), WaitEnds(2), Gives({1, 0}), Taken(0)}},
      {"a token taken for a start that does not come goes back at the wait", 2,
       {Start(4, "sleep 30"), Can(true), Taken(1), Term(), WaitEnds(1), Taken(0)}},
      {"runs left when the runner goes are ended", 2, {Start(5, "sleep 30"), Can(true), Start(6, "sleep 30"), Taken(1)}},
      {"no token at all: one run at a time", 0, {Start(1, "exit 0"), Can(false), WaitFirst(1), Can(true), Taken(0)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Console console;
    console.out.fd = console.err.fd = -1;
    PhaseSettings settings;
    settings.capacity = 8;
    settings.captured = true;
    CountingSlots slots(row.tokens);
    {
      ProcessRunner runner(console, settings, {});
      runner.set_slots(&slots);
      for (size_t i = 0; i < row.script.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        play(runner, slots, row.script[i]);
      }
    }
    EXPECT_EQ(slots.taken, 0) << "every token back";
  }
}

}  // namespace#include "jobs/interrupt.h"

