#pragma once

// The guard: a process started before the first tool, outside txmake's
// group. When txmake ends without ending its tools (killed with SIGKILL,
// alone or with its whole group), the guard ends every tool group still
// running (process/tool_groups.h) and deletes what the tools left half-made
// (process/in_flight.h). It reads the list from memory it shares with
// txmake, only once txmake's end has closed its pipe.

// Starts the guard unless a start was tried before; with the list of groups
// empty.
void start_guard_once();
bool guard_running();

// The jobserver's write end, which the guard keeps so that it can give back
// the tokens txmake holds when txmake is killed. Set before the first tool
// starts; -1 (the default) for none.
void guard_jobserver(int write_fd);
