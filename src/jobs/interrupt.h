#pragma once

#include <string_view>

#include "jobs/runner.h"

// An interrupt ends a run early: SIGINT or SIGQUIT (Ctrl-C, Ctrl-\), SIGTERM
// or SIGHUP received by txmake, or a tool's shell killed by SIGINT or
// SIGQUIT, as by Ctrl-C at its terminal. The first one counts; no tool starts
// after it. (Ctrl-Z is no interrupt but a suspend: the tools stop with
// txmake and go on with it, process/suspend.h.)
//
// The run's one record of them, passed to the job loop and to the runner's
// waits; the signal handlers' notes (process/signals.h) are read into it by
// note_signals alone.
struct Interrupts {
  int signal = 0;     // the first of the run; 0: none
  int unpassed = 0;   // the latest that txmake received and has not passed on to the running tools, or 0
  unsigned seen = 0;  // how many of txmake's signals have been read into it
};

inline bool interrupted(const Interrupts& interrupts) { return interrupts.signal != 0; }

// Reads the signals that txmake received since the last read; true once the
// run is interrupted.
bool note_signals(Interrupts& interrupts);

// Notes received, a signal that txmake received (or 0): the first counts,
// and it is to be passed on. True once the run is interrupted.
bool note_received(Interrupts& interrupts, int received);

// A tool's shell killed by SIGINT or SIGQUIT: Ctrl-C or Ctrl-\ at the
// terminal a serial tool has, which reaches the tool alone.
bool shell_interrupted(const JobResult& result);

// Notes the end of a tool: a shell killed by SIGINT or SIGQUIT interrupts the
// run. An exit status is only an exit status, whatever its number: a shell
// that exits 130 is a failing tool.
void note_tool_end(Interrupts& interrupts, const JobResult& result);

// (Whether a run was interrupted is its verdict: jobs/verdict.h.)

// The exit status after an interrupt: 130 for SIGINT and SIGQUIT, else 128 +
// the signal's number; 0 when there was none.
int interrupt_exit_status(const Interrupts& interrupts);

// "SIGINT", "SIGQUIT", "SIGTERM", "SIGHUP".
std::string_view signal_name(int sig);
