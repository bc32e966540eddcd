#pragma once

#include <string>

struct RunState;

// Runs line through /bin/sh -c, after flushing standard output, and waits for
// it. Returns the exit status; 128 + the signal number when the command was
// killed by a signal; -1 when the shell could not be started.
// An interrupt sets state.interrupted: a command ended by SIGINT or SIGQUIT,
// a shell that says so with status 130 or 131, or SIGINT or SIGQUIT sent to
// txmake while the command ran. txmake is not ended by them while it waits,
// so Ctrl-C ends the tool and txmake goes on to clean up.
int run_command(RunState& state, const std::string& line);
