#pragma once

#include <csignal>

// Ctrl-Z (SIGTSTP to txmake) stops every tool group (process/tool_groups.h),
// then txmake; when txmake is continued it continues them all.
// A tool's start runs from begin_tool_start, before its shell is started,
// to end_tool_start, once add_tool_group has listed its group; on txmake's
// own thread with SIGTSTP blocked throughout. A suspend waits for a start
// under way on another thread, and a start waits for a suspend.
void begin_tool_start();
void end_tool_start();

// Stops every tool group and then txmake itself; returns once txmake is
// continued, after continuing every group.
void suspend_with_tools();

// How often txmake has been suspended and continued.
unsigned suspend_count();

// The handler of SIGTSTP (installed by install_signal_handlers).
void on_suspend_signal(int);

// SIGTSTP blocked for the life of the object: the handler reads the list of
// groups, which is changed so.
class SuspendBlocked {
 public:
  SuspendBlocked();
  ~SuspendBlocked();
  SuspendBlocked(const SuspendBlocked&) = delete;
  SuspendBlocked& operator=(const SuspendBlocked&) = delete;

 private:
  sigset_t old_;
};
