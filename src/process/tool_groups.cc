#include "process/tool_groups.h"

#include "process/in_flight.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

namespace {

// More than -j can ask for (4096) plus the linker.
constexpr int most_groups = 4200;
// Starts under way at once: one on txmake's thread, one on the spawner's.
constexpr int most_starts = 8;

// The list of running groups lives in memory shared with the guard, so that
// a tool's start and end cost txmake no system call and wake no process:
// the guard only reads the list once txmake has gone. An entry is written
// before the count grows, and a removal moves the last entry into the gap
// before the count shrinks, so the guard never meets a torn list: at worst
// it sees a group twice.
struct GroupList {
  std::atomic<int> count;
  std::atomic<pid_t> groups[most_groups];
  // 0: free; -1: a start under way whose process has not written its pid
  // yet; else that pid, also the tool's group once it has left txmake's.
  std::atomic<pid_t> starts[most_starts];
  // The jobserver's tokens that txmake holds, in the order taken.
  std::atomic<int> token_count;
  std::atomic<char> tokens[most_groups];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free,
              "the list is shared between processes");

GroupList own_list;  // until the shared one exists, or if it cannot be made
std::atomic<GroupList*> list{&own_list};
// Changes of the list come from txmake's thread and from the thread that
// starts tools under -jN (process/spawner.h).
std::mutex changing;
// Starts under way, from before the shell is started until its group is on
// the list; and a suspend that waits for them to end.
std::atomic<int> starting{0};
std::atomic<bool> suspending{false};
volatile std::sig_atomic_t suspends = 0;

int lifeline = -1;  // the write end of the guard's pipe, never written: its close tells the guard
int jobserver_fd = -1;
bool guard_tried = false;

void pause_briefly() {
  struct timespec tenth = {0, 100 * 1000 * 1000};
  nanosleep(&tenth, nullptr);
}

// The guard: a fork of txmake that waits for the end of its pipe. It uses
// nothing but system calls, since txmake may have had threads when it forked.
[[noreturn]] void guard(int fd, int notes, int tokens_fd, const GroupList& groups) {
  setpgid(0, 0);  // out of txmake's group: a kill of that group misses it
  // Kept apart from the descriptors rearranged below.
  if (notes >= 0) notes = fcntl(notes, F_DUPFD, 10);
  if (tokens_fd >= 0) tokens_fd = fcntl(tokens_fd, F_DUPFD, 10);
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE}) signal(sig, SIG_IGN);
  signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null_fd = ::open("/dev/null", O_RDWR);
  for (int std_fd = 0; std_fd <= 2; ++std_fd) {
    if (null_fd >= 0) dup2(null_fd, std_fd);
  }
  if (fd != 3) {
    dup2(fd, 3);
    fd = 3;
  }
  int next = 4;
  if (notes >= 0) {
    if (notes != next) dup2(notes, next);
    notes = next++;
  }
  if (tokens_fd >= 0) {
    dup2(tokens_fd, next);
    tokens_fd = next++;
  }
  // Nothing else stays open, least of all the write end of fd's pipe.
  unsigned first_closed = static_cast<unsigned>(next);
  if (close_range(first_closed, ~0U, 0) != 0) {
    for (int other = static_cast<int>(first_closed); other < 1024; ++other) ::close(other);
  }
  char byte;
  ssize_t n;
  do {
    n = ::read(fd, &byte, 1);
  } while (n > 0 || (n < 0 && errno == EINTR));
  // txmake is gone. Its jobserver tokens go back first, for the make above
  // it.
  int held = std::min(groups.token_count.load(), most_groups);
  for (int i = 0; i < held && tokens_fd >= 0; ++i) {
    char token = groups.tokens[i].load();
    while (::write(tokens_fd, &token, 1) < 0 && errno == EINTR) {
    }
  }
  // End its tools as it would have: SIGTERM, SIGCONT for
  // those that are stopped, and SIGKILL for what is left after two seconds.
  // A start that was under way may have a process that has not left
  // txmake's group yet, or not written its pid: the process is signalled as
  // well as the group, and the cell is read again each round. Its signals
  // are blocked until just before its exec, so a SIGTERM ends it there.
  static pid_t live[most_groups + most_starts];
  int count = std::min(groups.count.load(), most_groups);
  for (int i = 0; i < count; ++i) live[i] = groups.groups[i].load();
  pid_t started[most_starts] = {};
  auto end_each = [&](int sig) {
    for (int i = 0; i < count; ++i) {
      kill(-live[i], sig);
      kill(live[i], sig);
      if (sig != SIGKILL) kill(-live[i], SIGCONT);
    }
  };
  auto look_at_starts = [&]() {
    bool waiting = false;
    for (int i = 0; i < most_starts; ++i) {
      pid_t pid = groups.starts[i].load();
      if (pid == -1) waiting = true;
      if (pid <= 0 || pid == started[i]) continue;
      started[i] = pid;
      live[count] = pid;
      kill(-pid, SIGTERM);
      kill(pid, SIGTERM);
      kill(-pid, SIGCONT);
      ++count;
    }
    return waiting;
  };
  look_at_starts();
  end_each(SIGTERM);
  bool gone = false;
  for (int round = 0; round < 20 && !gone; ++round) {
    bool any = look_at_starts();
    for (int i = 0; i < count && !any; ++i) any = kill(-live[i], 0) == 0 || kill(live[i], 0) == 0;
    gone = !any;
    if (!gone) pause_briefly();
  }
  if (!gone) {
    look_at_starts();
    end_each(SIGKILL);
    pause_briefly();
  }
  // The tools are gone: what they left half-made goes too.
  delete_changed_in_flight(notes);
  _exit(0);
}

// Before the first tool starts, while the list is empty.
void start_guard() {
  guard_tried = true;
  void* shared = mmap(nullptr, sizeof(GroupList), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    munmap(shared, sizeof(GroupList));
    return;
  }
  GroupList* groups = new (shared) GroupList();
  int notes = in_flight_notes();
  pid_t pid = fork();
  if (pid == 0) guard(pipe_fds[0], notes, jobserver_fd, *groups);
  // Out of txmake's group before any tool starts, whenever the guard itself
  // gets to it: a kill of that group must not reach it.
  if (pid > 0) setpgid(pid, pid);
  ::close(pipe_fds[0]);
  if (pid < 0) {
    ::close(pipe_fds[1]);
    munmap(shared, sizeof(GroupList));
    return;
  }
  lifeline = pipe_fds[1];
  list.store(groups);
}

// The handler reads the list: it is changed with SIGTSTP blocked.
class SuspendBlocked {
 public:
  SuspendBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~SuspendBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

void prepare_tool_groups() {
  std::lock_guard<std::mutex> lock(changing);
  if (!guard_tried && list.load()->count.load() == 0) start_guard();
}

void begin_tool_start() {
  while (true) {
    starting.fetch_add(1);
    if (!suspending.load()) return;
    starting.fetch_sub(1);
    while (suspending.load()) pause_briefly();
  }
}

void end_tool_start() { starting.fetch_sub(1); }

void add_tool_group(pid_t group) {
  std::lock_guard<std::mutex> lock(changing);
  if (!guard_tried && list.load()->count.load() == 0) start_guard();
  GroupList* groups = list.load();
  int count = groups->count.load(std::memory_order_relaxed);
  if (count < most_groups) {
    groups->groups[count].store(group, std::memory_order_relaxed);
    groups->count.store(count + 1, std::memory_order_release);
  }
}

void guard_jobserver(int write_fd) { jobserver_fd = write_fd; }

void note_token_taken(char token) {
  GroupList* groups = list.load();
  int count = groups->token_count.load(std::memory_order_relaxed);
  if (count >= most_groups) return;
  groups->tokens[count].store(token, std::memory_order_relaxed);
  groups->token_count.store(count + 1, std::memory_order_release);
}

void note_token_given() {
  GroupList* groups = list.load();
  int count = groups->token_count.load(std::memory_order_relaxed);
  if (count > 0) groups->token_count.store(count - 1, std::memory_order_release);
}

std::atomic<pid_t>* take_start_cell() {
  std::lock_guard<std::mutex> lock(changing);
  if (!guard_tried && list.load()->count.load() == 0) start_guard();
  GroupList* groups = list.load();
  if (groups == &own_list) return nullptr;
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
  SuspendBlocked blocked;
  std::lock_guard<std::mutex> lock(changing);
  GroupList* groups = list.load();
  int count = groups->count.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    if (groups->groups[i].load(std::memory_order_relaxed) == group) {
      groups->groups[i].store(groups->groups[count - 1].load(std::memory_order_relaxed), std::memory_order_release);
      groups->count.store(count - 1, std::memory_order_release);
      break;
    }
  }
}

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
  GroupList* groups = list.load();
  int count = groups->count.load();
  for (int i = 0; i < count; ++i) kill(-groups->groups[i].load(), SIGSTOP);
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
  for (int i = 0; i < count; ++i) kill(-groups->groups[i].load(), SIGCONT);
  suspending.store(false);
  suspends = suspends + 1;
  errno = saved;
}

unsigned suspend_count() { return static_cast<unsigned>(suspends); }

void on_suspend_signal(int) { suspend_with_tools(); }
