#pragma once

#include <atomic>
#include <sys/types.h>

// The process groups of the tools that run. Every tool runs in a group of
// its own, so that an interrupt passed on reaches whatever it started. Two
// things follow the list of them: Ctrl-Z stops them all with txmake
// (process/suspend.h), and the guard ends those still running once txmake
// is gone without ending them (process/guard.h).
// A tool is known to the guard before it can run: its start takes a cell of
// the list (take_start_cell) before the shell's process exists, and that
// process writes its pid there first of all, before it leaves txmake's
// group.

// More than -j can ask for (4096) plus the linker.
constexpr int most_tool_groups = 4200;
// Starts under way at once: one on txmake's thread, one on the spawner's.
constexpr int most_tool_starts = 8;

// The list lives in memory shared with the guard, so that a tool's start
// and end cost txmake no system call and wake no process: the guard only
// reads the list once txmake has gone. An entry is written before the count
// grows, and a removal moves the last entry into the gap before the count
// shrinks, so the guard never meets a torn list: at worst it sees a group
// twice.
struct ToolGroups {
  std::atomic<int> count;
  std::atomic<pid_t> groups[most_tool_groups];
  // 0: free; -1: a start under way whose process has not written its pid
  // yet; else that pid, also the tool's group once it has left txmake's.
  std::atomic<pid_t> starts[most_tool_starts];
  // The jobserver's tokens that txmake holds, in the order taken.
  std::atomic<int> token_count;
  std::atomic<char> tokens[most_tool_groups];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the list is shared between processes");

// The list: txmake's own memory until share_tool_groups has moved it into
// memory a guard forked later sees; false when that cannot be had. Only
// done while the list is empty.
ToolGroups& tool_groups();
bool share_tool_groups();

void add_tool_group(pid_t group);
void remove_tool_group(pid_t group);
// Starts the guard if it is not there yet and takes a cell for the pid of
// the process about to start: -1 until that process writes its pid; given
// back once the group is on the list or the start failed. Null when the
// guard could not be started.
std::atomic<pid_t>* take_start_cell();
void give_back_start_cell(std::atomic<pid_t>* cell);
// Starts the guard now, on the calling thread, if no tool has started yet;
// done before a thread of its own starts tools.
void prepare_tool_groups();

// Each token txmake takes and gives back, so that the guard knows them. A
// token is noted gone before it is written back: a kill in between loses it
// rather than adding one.
void note_token_taken(char token);
void note_token_given();
