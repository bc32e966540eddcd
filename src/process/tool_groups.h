#pragma once

#include <atomic>
#include <sys/types.h>

// The process groups of the tools that run. Every tool runs in a group of
// its own, so that an interrupt passed on reaches whatever it started. Two
// things follow them:
// - Ctrl-Z (SIGTSTP to txmake) stops every group, then txmake; when txmake
//   is continued it continues them all.
// - A guard process, started before the first tool, outside txmake's group:
//   when txmake ends without ending its tools (killed with SIGKILL, alone or
//   with its whole group), the guard ends every group still running. It
//   reads the list from memory it shares with txmake, only once txmake's
//   end has closed its pipe. A tool is known to it before it can run: its
//   start takes a cell of that memory (take_start_cell) before the shell's
//   process exists, and that process writes its pid there first of all,
//   before it leaves txmake's group.
// A tool's start runs from begin_tool_start, before its shell is started,
// to end_tool_start, once add_tool_group has listed its group; on txmake's
// own thread with SIGTSTP blocked throughout. A suspend waits for a start
// under way on another thread, and a start waits for a suspend.
void begin_tool_start();
void end_tool_start();
void add_tool_group(pid_t group);
// Starts the guard if it is not there yet and takes a cell for the pid of
// the process about to start: -1 until that process writes its pid; given
// back once the group is on the list or the start failed. Null when the
// guard could not be started.
std::atomic<pid_t>* take_start_cell();
void give_back_start_cell(std::atomic<pid_t>* cell);
// Starts the guard now, on the calling thread, if no tool has started yet;
// done before a thread of its own starts tools.
void prepare_tool_groups();
void remove_tool_group(pid_t group);

// The jobserver's write end, which the guard keeps so that it can give back
// the tokens txmake holds when txmake is killed. Set before the first tool
// starts; -1 (the default) for none.
void guard_jobserver(int write_fd);
// Each token txmake takes and gives back, so that the guard knows them. A
// token is noted gone before it is written back: a kill in between loses it
// rather than adding one.
void note_token_taken(char token);
void note_token_given();

// Stops every tool group and then txmake itself; returns once txmake is
// continued, after continuing every group.
void suspend_with_tools();

// How often txmake has been suspended and continued.
unsigned suspend_count();

// The handler of SIGTSTP (installed by install_signal_handlers).
void on_suspend_signal(int);
