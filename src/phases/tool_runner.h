#pragma once

#include <string>

struct RunState;

// How one tool run ended.
struct ToolResult {
  // The exit status; 128 + the signal number when the shell was killed; -1
  // when the shell could not be started.
  int status = -1;
  // txmake itself received a stop signal while the tool ran and passed it on:
  // the status says nothing of the tool, and the run stops.
  bool stopped = false;
};

// Takes up a stop signal that txmake received (SIGINT, SIGQUIT, SIGTERM,
// SIGHUP) into state.stop_signal; true when the run is to start no further
// tool.
bool stop_requested(RunState& state);

// Notes a shell killed by SIGINT or SIGQUIT, as by Ctrl-C or Ctrl-\, as an
// interrupt of the run. An exit status is only an exit status, whatever its
// number: a shell that exits 130 is a failing tool.
void note_interrupt(RunState& state, int killing_signal);

// Runs line through /bin/sh -c, after writing what standard output has
// pending, and waits for it. A stop signal that txmake receives meanwhile is
// passed on to the tool's process group.
ToolResult run_command(RunState& state, const std::string& line);
