/*
 * Keeps the list of running tool groups, start cells and held tokens behind an atomic pointer,
 * which can move from private memory to a mapping that the guard sees too. Changes of the groups
 * take a mutex; the suspend handler takes none and relies on each entry being stored before the
 * count that covers it. Sharing must come before the guard is forked and before the first group is
 * added, as no entry is copied across.
 */
#include "process/tool_groups.h"

#include <mutex>
#include <new>
#include <sys/mman.h>

#include "process/guard.h"
#include "process/suspend.h"

namespace {

ToolGroups own_list;  // until the shared one exists, or if it cannot be made
std::atomic<ToolGroups*> list{&own_list};
// Changes of the list come from txmake's thread and from the thread that
// starts tools under -jN (process/spawner.h).
std::mutex changing;

// Before the first tool starts, with changing held.
void guard_if_none() {
  // True again whenever the list has run empty, so start_guard_once can be called many times.
  if (list.load()->count.load() == 0) start_guard_once();
}

}  // namespace

ToolGroups& tool_groups() { return *list.load(); }

bool share_tool_groups() {
  if (list.load() != &own_list) return true;
  void* shared = mmap(nullptr, sizeof(ToolGroups), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  // Value-initialised, so the counts and cells start at 0.
  list.store(new (shared) ToolGroups());
  return true;
}

void prepare_tool_groups() {
  std::lock_guard<std::mutex> lock(changing);
  guard_if_none();
}

void add_tool_group(pid_t group) {
  std::lock_guard<std::mutex> lock(changing);
  guard_if_none();
  ToolGroups* groups = list.load();
  int count = groups->count.load(std::memory_order_relaxed);
  if (count < most_tool_groups) {
    groups->groups[count].store(group, std::memory_order_relaxed);
    groups->count.store(count + 1, std::memory_order_release);
  }
}

void note_token_taken(char token) {
  ToolGroups* groups = list.load();
  int count = groups->token_count.load(std::memory_order_relaxed);
  if (count >= most_tool_groups) return;
  groups->tokens[count].store(token, std::memory_order_relaxed);
  groups->token_count.store(count + 1, std::memory_order_release);
}

void note_token_given() {
  ToolGroups* groups = list.load();
  int count = groups->token_count.load(std::memory_order_relaxed);
  if (count > 0) groups->token_count.store(count - 1, std::memory_order_release);
}

std::atomic<pid_t>* take_start_cell() {
  std::lock_guard<std::mutex> lock(changing);
  guard_if_none();
  ToolGroups* groups = list.load();
  // Without shared memory or a guard nobody could read the cell.
  if (groups == &own_list || !guard_running()) return nullptr;
  for (std::atomic<pid_t>& cell : groups->starts) {
    pid_t free = 0;
    if (cell.compare_exchange_strong(free, -1)) return &cell;
  }
  return nullptr;
}

void give_back_start_cell(std::atomic<pid_t>* cell) {
  if (cell) cell->store(0);
}

void remove_tool_group(pid_t group) {
  // Declared before the lock and so destroyed after it: this thread takes no suspend while it
  // holds the mutex.
  SuspendBlocked blocked;
  std::lock_guard<std::mutex> lock(changing);
  ToolGroups* groups = list.load();
  int count = groups->count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    if (groups->groups[i].load(std::memory_order_relaxed) == group) {
      // Removing 7 from 7, 8, 9 gives 9, 8, 9, then the count drops to 2.
      groups->groups[i].store(groups->groups[count - 1].load(std::memory_order_relaxed), std::memory_order_release);
      groups->count.store(count - 1, std::memory_order_release);
      break;
    }
  }
}
