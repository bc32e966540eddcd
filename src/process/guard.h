#pragma once

// The guard: a process started before the first tool, outside txmake's
// group. When txmake ends without ending its tools (killed with SIGKILL,
// alone or with its whole group), the guard ends every tool group still
// running (process/tool_groups.h) and deletes what the tools left half-made
// (process/in_flight.h). It reads the list from memory it shares with
// txmake, only once txmake's end has closed its pipe. It keeps a
// descriptor of the folder's lock (guard_folder_lock) until it is done, so
// that a run that waits for the folder starts only once the tools of a
// killed one are gone with what they changed.

// Starts the guard unless a start was tried before; with the list of groups
// empty.
void start_guard_once();
bool guard_running();

// The jobserver's write end, which the guard keeps so that it can give back
// the tokens txmake holds when txmake is killed. Set before the first tool
// starts; -1 (the default) for none.
void guard_jobserver(int write_fd);

// The descriptor that holds the working folder's lock, kept by a guard
// started while it is set; -1 (the default) for none.
void guard_folder_lock(int fd);

// For the end of a build, before the folder's lock is given back: when
// txmake has ended every tool itself, the guard is told to go without doing
// anything, and is waited for, so that it holds the lock no longer; the
// next tool starts a new one. A guard that still has tools to end is left
// to do it once txmake is gone.
void dismiss_guard();
