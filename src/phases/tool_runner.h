#pragma once

#include <string>

struct RunState;

// Runs line through /bin/sh -c, after flushing standard output, and waits for
// it. Returns the exit status; 128 + the signal number when the command was
// killed by a signal; -1 when the shell could not be started. A command ended
// by SIGINT or SIGQUIT (or a shell that says so with status 130 or 131) sets
// state.interrupted. Like system(), txmake ignores SIGINT and SIGQUIT while
// it waits, so Ctrl-C ends the tool and txmake goes on to clean up.
int run_command(RunState& state, const std::string& line);
