#include "process/spawner.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <poll.h>

#include "process/event_loop.h"
#include "process/signals.h"
#include "process/suspend.h"

namespace {

Spawner::Request request(uint64_t id, const std::string& line, unsigned signals_at_start = interrupt_count()) {
  Spawner::Request r;
  r.id = id;
  r.line = line;
  r.options.capture = true;
  r.options.null_input = true;
  r.signals_at_start = signals_at_start;
  return r;
}

void wait_until_ended(Subprocess& process) {
  WaitFor what;
  what.processes = {&process};
  unsigned signals = interrupt_count(), suspends = suspend_count();
  while (!process.ended) wait_for(what, signals, suspends);
}

int poll_ready(const Spawner& spawner, int milliseconds) {
  pollfd ready = {spawner.ready_fd(), POLLIN, 0};
  int n;
  while ((n = poll(&ready, 1, milliseconds)) < 0 && errno == EINTR) {  // SIGCHLD of a tool that ended
  }
  return n;
}

// Starts come back in the order asked, each with its process; the ready
// descriptor wakes a poll once one is done.
TEST(Spawner, StartsInOrderAndSaysWhenDone) {
  Spawner spawner;
  for (uint64_t id = 1; id <= 5; ++id) spawner.submit(request(id, "echo run " + std::to_string(id)));
  ASSERT_EQ(poll_ready(spawner, 20000), 1);
  spawner.finish_all();
  std::vector<Spawner::Done> done = spawner.take_done();
  ASSERT_EQ(done.size(), 5u);
  for (uint64_t id = 1; id <= 5; ++id) {
    Spawner::Done& d = done[id - 1];
    EXPECT_EQ(d.id, id);
    ASSERT_TRUE(d.started);
    wait_until_ended(d.process);
    finish_subprocess(d.process);
    EXPECT_EQ(spool_text(d.process.out), "run " + std::to_string(id) + "\n");
  }
  EXPECT_TRUE(spawner.take_done().empty());
  EXPECT_EQ(poll_ready(spawner, 0), 0) << "nothing more to take";
}

// An interrupt that came after the start was asked for keeps it from
// happening; the destructor finishes what was asked.
TEST(Spawner, InterruptSinceTheRequestKeepsTheToolFromStarting) {
  std::vector<Spawner::Done> done;
  {
    Spawner spawner;
    spawner.submit(request(1, "exit 0", interrupt_count() + 1));
    spawner.submit(request(2, "exit 0"));
    spawner.finish_all();
    done = spawner.take_done();
  }
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FALSE(done[0].started);
  EXPECT_EQ(done[0].process.pid, -1);
  EXPECT_TRUE(done[1].started);
  wait_until_ended(done[1].process);
  finish_subprocess(done[1].process);
}

}  // namespace
