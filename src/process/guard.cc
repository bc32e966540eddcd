#include "process/guard.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "process/in_flight.h"
#include "process/tool_groups.h"

namespace {

// The write end of the guard's pipe: its close tells the guard that txmake
// is gone; a byte written first, that txmake ended its tools itself.
int lifeline = -1;
pid_t guard_pid = -1;
int jobserver_fd = -1;
int folder_lock_fd = -1;
bool guard_tried = false;

void pause_briefly() {
  struct timespec tenth = {0, 100 * 1000 * 1000};
  nanosleep(&tenth, nullptr);
}

// The guard: a fork of txmake that waits for the end of its pipe. It uses
// nothing but system calls, since txmake may have had threads when it forked.
[[noreturn]] void guard(int fd, int notes, int tokens_fd, int lock_fd, const ToolGroups& groups) {
  setpgid(0, 0);  // out of txmake's group: a kill of that group misses it
  // Kept apart from the descriptors rearranged below.
  if (notes >= 0) notes = fcntl(notes, F_DUPFD, 10);
  if (tokens_fd >= 0) tokens_fd = fcntl(tokens_fd, F_DUPFD, 10);
  if (lock_fd >= 0) lock_fd = fcntl(lock_fd, F_DUPFD, 10);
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
  // The folder stays locked through the guard's work, and is given back
  // when the guard ends.
  if (lock_fd >= 0) dup2(lock_fd, next++);
  // Nothing else stays open, least of all the write end of fd's pipe.
  unsigned first_closed = static_cast<unsigned>(next);
  if (close_range(first_closed, ~0U, 0) != 0) {
    for (int other = static_cast<int>(first_closed); other < 1024; ++other) ::close(other);
  }
  char byte;
  ssize_t n;
  do {
    n = ::read(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n > 0) _exit(0);  // dismissed: txmake ended its tools itself
  // txmake is gone. Its jobserver tokens go back first, for the make above
  // it, which may start other jobs at once: a txmake among them that builds
  // in this folder waits for the lock, which the guard holds until its end.
  int held = std::min(groups.token_count.load(), most_tool_groups);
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
  static pid_t live[most_tool_groups + most_tool_starts];
  int count = std::min(groups.count.load(), most_tool_groups);
  for (int i = 0; i < count; ++i) live[i] = groups.groups[i].load();
  pid_t started[most_tool_starts] = {};
  auto end_each = [&](int sig) {
    for (int i = 0; i < count; ++i) {
      kill(-live[i], sig);
      kill(live[i], sig);
      if (sig != SIGKILL) kill(-live[i], SIGCONT);
    }
  };
  auto look_at_starts = [&]() {
    bool waiting = false;
    for (int i = 0; i < most_tool_starts; ++i) {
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

}  // namespace

void start_guard_once() {
  if (guard_tried) return;
  guard_tried = true;
  if (!share_tool_groups()) return;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  int notes = in_flight_notes();
  pid_t pid = fork();
  if (pid == 0) guard(pipe_fds[0], notes, jobserver_fd, folder_lock_fd, tool_groups());
  // Out of txmake's group before any tool starts, whenever the guard itself
  // gets to it: a kill of that group must not reach it.
  if (pid > 0) setpgid(pid, pid);
  ::close(pipe_fds[0]);
  if (pid < 0) {
    ::close(pipe_fds[1]);
    return;
  }
  lifeline = pipe_fds[1];
  guard_pid = pid;
}

bool guard_running() { return lifeline >= 0; }

void guard_jobserver(int write_fd) { jobserver_fd = write_fd; }

void guard_folder_lock(int fd) { folder_lock_fd = fd; }

void dismiss_guard() {
  if (lifeline >= 0) {
    ToolGroups& groups = tool_groups();
    bool starting = false;
    for (const std::atomic<pid_t>& cell : groups.starts) starting = starting || cell.load() != 0;
    if (groups.count.load() > 0 || starting) return;
    const char done = 1;
    ssize_t n;
    do {
      n = ::write(lifeline, &done, 1);
    } while (n < 0 && errno == EINTR);
    ::close(lifeline);
    lifeline = -1;
    while (waitpid(guard_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    guard_pid = -1;
  }
  guard_tried = false;
}
