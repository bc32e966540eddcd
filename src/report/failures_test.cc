/*
 * Compares the failure lines with their full expected text, line feed included, since other
 * programs read that form. The results are made by hand, so no tool has to run.
 */
#include "report/failures.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

// Leaves started at its default, which the rows for runs that did start depend on.
JobResult ended(int status, int killed_by = 0) {
  JobResult result;
  result.status = status;
  result.killed_by = killed_by;
  return result;
}

TEST(Failures, FailedRunLineSaysWhereWhatAndWhereItsMessagesAre) {
  // Status 1 together with started false: the line must say "was not started" and not mention an
  // exit status.
  JobResult unstarted = ended(1);
  unstarted.started = false;
  // Status 0 would look like success; its row sets output_lost, which must win over the status.
  JobResult cut = ended(0);
  // The fields left out of a row's FailedRun are false, so only the rows that spell them out are
  // ignored or have lost output.
  struct Case {
    FailedRun run;
    JobResult result;
    std::string line;
  } cases[] = {
      {{"lua.mak:14", "lvm.c", "txcc", "txmakecomp.log"},
       ended(1),
       "lua.mak:14: error: lvm.c: txcc failed with exit status 1; standard output in txmakecomp.log, standard error "
       "above\n"},
      {{"lua.mak:14", "lvm.c", "txcc", ""}, ended(2), "lua.mak:14: error: lvm.c: txcc failed with exit status 2; its output is above\n"},
      {{"p.m:3", "boot.s", "txasm", "txmakeasm.log", true},
       ended(128 + SIGSEGV, SIGSEGV),
       "p.m:3: warning: boot.s: txasm was killed by signal 11 (Segmentation fault), ignored (-i); standard output in "
       "txmakeasm.log, standard error above\n"},
      {{"p.m:5", "demo.elf", "txlink", "txmakelink.log"}, ended(-1),
       "p.m:5: error: demo.elf: txlink could not be started; standard output in txmakelink.log, standard error above\n"},
      {{"p.m:2", "sum8.c", "txcc", "txmakecomp.log"}, std::move(unstarted), "p.m:2: error: sum8.c: txcc was not started (said above)\n"},
      {{"p.m:2", "a.c", "txcc", "txmakecomp.log", false, true}, std::move(cut),
       "p.m:2: error: a.c: txcc ran, and its output could not all be kept; standard output in txmakecomp.log, "
       "standard error above\n"},
      {{"", "a.c", "txcc", ""}, ended(1), "txmake: error: a.c: txcc failed with exit status 1; its output is above\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(failed_run_line(c.run, c.result), c.line);
}

// Covers the empty line for no failures, singular and plural for either kind, and the "and" that
// appears only when both counts are above zero.
TEST(Failures, IgnoredFailuresAreCountedInOneLine) {
  EXPECT_EQ(ignored_failures_line(0, 0), "");
  EXPECT_EQ(ignored_failures_line(1, 0), "txmake: 1 compile failed and was ignored\n");
  EXPECT_EQ(ignored_failures_line(2, 0), "txmake: 2 compiles failed and were ignored\n");
  EXPECT_EQ(ignored_failures_line(0, 1), "txmake: 1 assemble failed and was ignored\n");
  EXPECT_EQ(ignored_failures_line(2, 1), "txmake: 2 compiles and 1 assemble failed and were ignored\n");
  EXPECT_EQ(ignored_failures_line(1, 3), "txmake: 1 compile and 3 assembles failed and were ignored\n");
}

}  // namespace
