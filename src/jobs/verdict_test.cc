/*
 * Runs a table of run results through verdict_of and checks the status reported for the same
 * results. Each row sets the result's fields, the loss of output and -i on their own, so the rows
 * show which one wins when several hold. The last checks cover which verdicts are said as
 * failures.
 */
#include "jobs/verdict.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

// One verdict for every run: what the tool did, whether an interrupt reached
// txmake meanwhile, whether its output all arrived, and -i.
TEST(Verdict, OfEveryKindOfEnd) {
  // Rows are filled by position, so a new field must go into every row at the same place.
  struct Case {
    const char* name;
    int status, killed_by;
    bool interrupt_came, output_lost, ignore;
    RunVerdict verdict;
  } cases[] = {
      {"succeeded", 0, 0, false, false, false, RunVerdict::passed},
      {"succeeded with -i", 0, 0, false, false, true, RunVerdict::passed},
      {"succeeded while an interrupt came", 0, 0, true, false, false, RunVerdict::passed},
      {"exit 1", 1, 0, false, false, false, RunVerdict::failed},
      {"exit 1 with -i", 1, 0, false, false, true, RunVerdict::ignored},
      {"exit 130 is only a status", 130, 0, false, false, false, RunVerdict::failed},
      {"output lost", 0, 0, false, true, false, RunVerdict::failed},
      {"output lost with -i", 0, 0, false, true, true, RunVerdict::ignored},
      {"output lost while an interrupt came", 0, 0, true, true, false, RunVerdict::interrupted},
      {"ended by txmake's interrupt", 143, SIGTERM, true, false, false, RunVerdict::interrupted},
      {"ended by txmake's interrupt with -i", 130, SIGINT, true, false, true, RunVerdict::interrupted},
      {"shell killed by SIGINT", 130, SIGINT, false, false, false, RunVerdict::interrupted},
      {"shell killed by SIGQUIT with -i", 131, SIGQUIT, false, false, true, RunVerdict::interrupted},
      {"shell killed by SIGTERM that txmake did not get", 143, SIGTERM, false, false, false, RunVerdict::failed},
      {"shell killed by SIGHUP that txmake did not get", 129, SIGHUP, false, false, true, RunVerdict::ignored},
      {"never started", -1, 0, false, false, false, RunVerdict::failed},
  };
  // A fresh JobResult for each row keeps one row's values out of the next.
  for (const Case& c : cases) {
    JobResult result;
    result.status = c.status;
    result.killed_by = c.killed_by;
    result.interrupt_came = c.interrupt_came;
    EXPECT_EQ(verdict_of(result, c.output_lost, c.ignore), c.verdict) << c.name;
    RunEnd end;
    end.output_lost = c.output_lost;
    // Only zero against nonzero is compared: status 0 with lost output is reported as 1, while 143
    // stays 143 whether or not output was lost.
    EXPECT_EQ(reported_status(result, end) == 0, c.status == 0 && !c.output_lost) << c.name;
  }
  EXPECT_TRUE(said_as_failed(RunVerdict::failed));
  EXPECT_TRUE(said_as_failed(RunVerdict::ignored));
  EXPECT_FALSE(said_as_failed(RunVerdict::passed));
  // An interrupted run is kept apart from failed ones even though it did not succeed.
  EXPECT_FALSE(said_as_failed(RunVerdict::interrupted));
}

}  // namespace
