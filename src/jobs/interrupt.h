#pragma once

#include <string_view>

#include "jobs/runner.h"

// An interrupt ends a run early: SIGINT or SIGQUIT (Ctrl-C, Ctrl-\), SIGTERM
// or SIGHUP received by txmake, or a tool's shell killed by SIGINT or
// SIGQUIT, as by Ctrl-C at its terminal. The first one counts; no tool starts
// after it. (Ctrl-Z is no interrupt but a suspend: the tools stop with
// txmake and go on with it, process/tool_groups.h.)
struct Interrupt {
  int signal = 0;  // 0: none
};

inline bool interrupted(const Interrupt& interrupt) { return interrupt.signal != 0; }

// Notes received, a signal that txmake received (or 0); true once the run is
// interrupted.
bool note_received(Interrupt& interrupt, int received);

// Notes the end of a tool: a shell killed by SIGINT or SIGQUIT interrupts the
// run. An exit status is only an exit status, whatever its number: a shell
// that exits 130 is a failing tool.
void note_tool_end(Interrupt& interrupt, const JobResult& result);

// The run failed because of an interrupt: one reached txmake while it ran,
// or its shell was killed by SIGINT or SIGQUIT (Ctrl-C at the terminal a
// serial tool has, which reaches the tool alone). It is not reported as
// failing: the interrupt is said once, as an interrupt.
bool ended_by_interrupt(const JobResult& result);

// The exit status after an interrupt: 130 for SIGINT and SIGQUIT, else 128 +
// the signal's number; 0 when there was none.
int interrupt_exit_status(const Interrupt& interrupt);

// "SIGINT", "SIGQUIT", "SIGTERM", "SIGHUP".
std::string_view signal_name(int sig);
