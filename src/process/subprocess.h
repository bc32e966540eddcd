#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// One command run through /bin/sh -c, in a process group of its own, so that
// a signal for it reaches everything it started. Knows nothing of makefiles
// or the run: it starts, gathers output and reports how the command ended.
struct Subprocess {
  pid_t pid = -1;
  // With capture, the command's standard output and standard error go into
  // pipes, gathered here; otherwise they are txmake's own.
  int fds[2] = {-1, -1};
  std::string output[2];
  bool ended = false;
  int wait_status = 0;
};

// Starts the command. With capture, or when txmake's standard input is a
// terminal (which a process group in the background cannot read), standard
// input is /dev/null. False when it cannot be started.
bool start_subprocess(Subprocess& process, const std::string& line, bool capture);

// Sleeps until a running process writes output or ends, or a stop signal
// arrives that `seen_signals` (a count of stop_signal_count) has not seen
// yet; then gathers the output and reaps what has ended. A process counts as
// ended when it has been reaped, whether or not something it started still
// holds its pipes: what it wrote before it ended is gathered then.
void wait_for_processes(const std::vector<Subprocess*>& running, unsigned& seen_signals);

// The exit status, 128 + the signal number when the command was killed, -1
// when it was never started.
int exit_status(const Subprocess& process);

// The signal that killed the shell, or 0.
int killing_signal(const Subprocess& process);

// Sends sig to the process group of a running process.
void signal_group(const Subprocess& process, int sig);

// Closes the pipes of a process that has ended.
void close_pipes(Subprocess& process);
