/*
 * Feeds sequences of received signals through note_received and checks the signal kept and the
 * exit status it leads to.
 */
#include "jobs/interrupt.h"

#include <csignal>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(Interrupt, TheFirstCountsAndGivesTheExitStatus) {
  // In the second row the 0 is skipped and SIGTERM comes too late, so 130 results, not 143.
  struct Case {
    std::vector<int> signals;
    int kept;
    int exit;
  } cases[] = {
      {{}, 0, 0},
      {{0, SIGINT, SIGTERM}, SIGINT, 130},
      {{SIGQUIT}, SIGQUIT, 130},
      {{SIGTERM, SIGINT}, SIGTERM, 143},
      {{SIGHUP}, SIGHUP, 129},
  };
  for (const Case& c : cases) {
    Interrupts interrupt;
    for (int sig : c.signals) note_received(interrupt, sig);
    EXPECT_EQ(interrupt.signal, c.kept);
    EXPECT_EQ(interrupted(interrupt), c.kept != 0);
    EXPECT_EQ(interrupt_exit_status(interrupt), c.exit);
  }
  EXPECT_EQ(signal_name(SIGINT), "SIGINT");
  EXPECT_EQ(signal_name(SIGHUP), "SIGHUP");
}

}  // namespace
