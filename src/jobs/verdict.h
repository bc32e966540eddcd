#pragma once

#include <string>

#include "jobs/runner.h"

// What became of a run: decided once, by the job loop, and handed to the
// work, to every observer and to the phase's files alike.
enum class RunVerdict {
  passed,       // it succeeded
  failed,       // it did not, and -i is not given: the phase's error is due
  ignored,      // it did not, and -i passes over it
  interrupted,  // it did not, and an interrupt is why: said once, as the interrupt
};

// A run's end beyond the runner's result, which does not change after the
// wait: the verdict, and whether its output all arrived.
struct RunEnd {
  RunVerdict verdict = RunVerdict::passed;
  // Its output did not all arrive: its spool lost bytes, or the tool log
  // could not take it (log_error says why, or why the log could not be
  // opened for a run that failed unstarted). The run fails, as the shell's
  // failed write fails the tool in the serial mode.
  bool output_lost = false;
  std::string log_error;
};

// The one verdict. A run succeeded when its tool exited 0 and its output all
// arrived. One that did not was interrupted when an interrupt reached txmake
// while it ran, or its shell was killed by SIGINT or SIGQUIT (Ctrl-C at the
// terminal a serial tool has, which reaches the tool alone); a tool killed
// by another signal that txmake did not receive, SIGTERM and SIGHUP too,
// failed. A failure is ignored with -i.
RunVerdict verdict_of(const JobResult& result, bool output_lost, bool ignore_errors);

// Said as a failed run: failed or ignored.
inline bool said_as_failed(RunVerdict verdict) { return verdict == RunVerdict::failed || verdict == RunVerdict::ignored; }

// The status a run is reported with: its tool's, or 1 for one whose tool
// exited 0 but whose output was lost.
inline int reported_status(const JobResult& result, const RunEnd& end) {
  return end.output_lost && result.status == 0 ? 1 : result.status;
}
