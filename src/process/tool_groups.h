#pragma once

#include <sys/types.h>

// The process groups of the tools that run. Every tool runs in a group of
// its own, so that a stop signal passed on reaches whatever it started. Two
// things follow them:
// - Ctrl-Z (SIGTSTP to txmake) stops every group, then txmake; when txmake
//   is continued it continues them all.
// - A guard process, started with the first tool, outside txmake's group:
//   when txmake ends without ending its tools (killed with SIGKILL, alone or
//   with its whole group), the guard ends every group still running. It
//   reads the list from memory it shares with txmake, only once txmake's
//   end has closed its pipe.
// A tool's start runs from begin_tool_start, before its shell is started,
// to end_tool_start, once add_tool_group has listed its group; on txmake's
// own thread with SIGTSTP blocked throughout. A suspend waits for a start
// under way on another thread, and a start waits for a suspend.
void begin_tool_start();
void end_tool_start();
void add_tool_group(pid_t group);
// Starts the guard now, on the calling thread, if no tool has started yet;
// done before a thread of its own starts tools.
void prepare_tool_groups();
void remove_tool_group(pid_t group);

// Stops every tool group and then txmake itself; returns once txmake is
// continued, after continuing every group.
void suspend_with_tools();

// How often txmake has been suspended and continued.
unsigned suspend_count();

// The handler of SIGTSTP (installed by install_signal_handlers).
void on_suspend_signal(int);
