#pragma once

#include <csignal>

// txmake's own signals. SIGINT, SIGQUIT, SIGTERM and SIGHUP do not end
// txmake: they are noted, and the run stops starting tools, ends the running
// ones and cleans up. SIGPIPE and SIGXFSZ are ignored, so a reader that goes
// away or a file-size limit shows as a failed write instead of killing
// txmake. A signal that was ignored when txmake started (as for a job started
// in the background) stays ignored, for txmake and for the tools.
// SIGTSTP (Ctrl-Z) stops the tools with txmake (process/suspend.h).
void install_signal_handlers();

// Catches SIGCHLD, so that a wait wakes when a child ends; done by
// install_signal_handlers, and by the first start of a command without it.
void catch_child_signal();

// How many times SIGCHLD has arrived: a child ended or stopped since the
// count was last read when it moved.
unsigned child_signal_count();

// The first interrupt received since install_signal_handlers, or 0.
int first_interrupt_signal();

// The interrupt received last, or 0.
int last_interrupt_signal();

// How many interrupts have arrived; a wait returns when this moves.
unsigned interrupt_count();

// Sleeps until fd has input (or its end) or an interrupt has arrived; false
// when one has.
bool wait_for_input(int fd);

// The signals the handlers catch, blocked while a wait decides to sleep.
const sigset_t& caught_signals();

// The signals a tool gets back at their default action.
const sigset_t& tool_default_signals();
