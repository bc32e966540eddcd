#pragma once

#include <csignal>
#include <string>
#include <sys/types.h>
#include <vector>

#include "process/channel.h"
#include "process/spool.h"

// How a command is started.
struct SpawnOptions {
  // Standard output and standard error go into pipes, gathered into
  // Subprocess::out and ::err; otherwise they are txmake's own.
  bool capture = false;
  // With capture: one pipe for both, gathered into out, as when both are
  // one file (a terminal) for txmake.
  bool merge = false;
  // Standard input is /dev/null instead of txmake's.
  bool null_input = false;
  // A terminal whose foreground the command's group becomes before the
  // command starts, so that it never reads or writes it as a background
  // job; -1 for none.
  int terminal = -1;
  // Descriptors the command keeps (txmake's others are closed on exec).
  std::vector<int> keep_fds;
  // The environment, or null for txmake's own.
  char* const* environment = nullptr;
  // The signal mask the command starts with; null: the calling thread's,
  // less the signals that txmake catches.
  const sigset_t* mask = nullptr;
};

// The mask a command starts with when started from a thread whose mask is
// current: current less the signals that txmake catches and SIGTSTP.
sigset_t tool_signal_mask(const sigset_t& current);

// One command run through /bin/sh -c, in a process group of its own (listed
// in tool_groups), so that a signal for it reaches everything it started.
struct Subprocess {
  pid_t pid = -1;
  int fds[2] = {-1, -1};  // the read ends of the out and err pipes
  Spool out, err;
  bool ended = false;
  int wait_status = 0;
  int stopped_by = 0;  // the signal that stopped it, while it is stopped
  int start_error = 0; // why it could not be started (errno), when it could not
};

// Starts the command; false when it cannot be started.
bool start_subprocess(Subprocess& process, const std::string& line, const SpawnOptions& options);

// The exit status, 128 + the signal number when the command was killed, -1
// when it was never started.
int exit_status(const Subprocess& process);

// The signal that killed the shell, or 0.
int killing_signal(const Subprocess& process);

// Sends sig to the process group of a running process; a process that is
// stopped gets SIGCONT after it, so that the signal takes effect.
void signal_group(Subprocess& process, int sig);

// Continues a stopped process group.
void continue_group(Subprocess& process);

// Closes the pipes of a process that has ended and takes it off the list of
// tool groups.
void finish_subprocess(Subprocess& process);
