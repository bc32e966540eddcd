#include "process/suspend.h"

#include <atomic>
#include <cerrno>
#include <time.h>
#include <unistd.h>

#include "process/tool_groups.h"

namespace {

// Starts under way, from before the shell is started until its group is on
// the list; and a suspend that waits for them to end.
std::atomic<int> starting{0};
std::atomic<bool> suspending{false};
volatile std::sig_atomic_t suspends = 0;

}  // namespace

SuspendBlocked::SuspendBlocked() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_BLOCK, &set, &old_);
}

SuspendBlocked::~SuspendBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void begin_tool_start() {
  while (true) {
    starting.fetch_add(1);
    if (!suspending.load()) return;
    starting.fetch_sub(1);
    while (suspending.load()) {
      struct timespec tenth = {0, 100 * 1000 * 1000};
      nanosleep(&tenth, nullptr);
    }
  }
}

void end_tool_start() { starting.fetch_sub(1); }

void suspend_with_tools() {
  int saved = errno;
  // A start under way on the other thread lists its group first. The wait
  // is bounded: that thread could, in theory, wait for a lock that the code
  // this handler interrupted holds.
  suspending.store(true);
  for (int tries = 0; starting.load() > 0 && tries < 500; ++tries) {
    struct timespec tenth_ms = {0, 100 * 1000};
    nanosleep(&tenth_ms, nullptr);
  }
  ToolGroups& groups = tool_groups();
  int count = groups.count.load();
  for (int i = 0; i < count; ++i) kill(-groups.groups[i].load(), SIGSTOP);
  struct sigaction fallback = {}, old = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGTSTP, &fallback, &old);
  sigset_t only, before;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only, &before);
  kill(getpid(), SIGTSTP);  // txmake stops here until it is continued
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &old, nullptr);
  for (int i = 0; i < count; ++i) kill(-groups.groups[i].load(), SIGCONT);
  suspending.store(false);
  suspends = suspends + 1;
  errno = saved;
}

unsigned suspend_count() { return static_cast<unsigned>(suspends); }

void on_suspend_signal(int) { suspend_with_tools(); }
