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

// What a wait watches besides the processes.
struct WaitFor {
  std::vector<Subprocess*> processes;
  std::vector<Channel*> outputs;  // written as they can take it
  int token_fd = -1;              // readable: a job slot may be free
  int started_fd = -1;            // readable: a start on another thread is done
};

// Why a wait returned; several can hold at once.
struct Woken {
  bool ended = false;    // a process has ended (and has been reaped)
  bool stopped = false;  // a process stopped (Subprocess::stopped_by)
  bool signal = false;   // an interrupt arrived that `seen_signals` had not seen
  bool resumed = false;  // txmake was suspended and continued
  bool token = false;    // token_fd is readable
  bool started = false;  // started_fd is readable
  bool idle = false;     // nothing to wait for: no process runs, no output waits
};

// Sleeps until one of the above, gathering output and writing the outputs
// meanwhile. A process counts as ended when it has been reaped, whether or
// not something it started still holds its pipes: what it wrote before it
// ended is gathered then.
Woken wait_for(const WaitFor& what, unsigned& seen_signals, unsigned& seen_suspends);

// Writes the outputs until they are idle; false when an interrupt arrived
// first, or had arrived before: then only what they take at once is
// written, and the rest stays queued.
bool drain_outputs(const std::vector<Channel*>& outputs);

// The same, for at most the given milliseconds and without regard to
// signals: the last words of a run that was stopped.
void drain_outputs_for(const std::vector<Channel*>& outputs, int milliseconds);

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
