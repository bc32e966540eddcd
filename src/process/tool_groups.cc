#include "process/tool_groups.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <time.h>
#include <unistd.h>

namespace {

// More than -j can ask for (4096) plus the linker.
constexpr int most_groups = 4200;
pid_t groups[most_groups];
volatile std::sig_atomic_t group_count = 0;
volatile std::sig_atomic_t suspends = 0;

int lifeline = -1;  // txmake's end of the guard's pipe; -1 before the first tool
bool guard_failed = false;

struct Record {
  char op;  // 'a'dd or 'r'emove
  pid_t group;
};

bool read_whole(int fd, void* data, size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void pause_briefly() {
  struct timespec tenth = {0, 100 * 1000 * 1000};
  nanosleep(&tenth, nullptr);
}

// The guard: a fork of txmake that only reads its pipe. It uses nothing but
// system calls, since txmake may have had threads when it forked.
[[noreturn]] void guard(int fd) {
  setpgid(0, 0);  // out of txmake's group: a kill of that group misses it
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
  if (close_range(4, ~0U, 0) != 0) {
    for (int other = 4; other < 1024; ++other) ::close(other);
  }
  static pid_t live[most_groups];
  int count = 0;
  Record record;
  while (read_whole(fd, &record, sizeof record)) {
    if (record.op == 'a' && count < most_groups) {
      live[count++] = record.group;
    } else if (record.op == 'r') {
      for (int i = 0; i < count; ++i) {
        if (live[i] == record.group) {
          live[i] = live[--count];
          break;
        }
      }
    }
  }
  // txmake is gone. End its tools as it would have: SIGTERM, SIGCONT for
  // those that are stopped, and SIGKILL for what is left after two seconds.
  for (int i = 0; i < count; ++i) {
    kill(-live[i], SIGTERM);
    kill(-live[i], SIGCONT);
  }
  for (int round = 0; round < 20; ++round) {
    bool any = false;
    for (int i = 0; i < count; ++i) any = any || kill(-live[i], 0) == 0;
    if (!any) _exit(0);
    pause_briefly();
  }
  for (int i = 0; i < count; ++i) kill(-live[i], SIGKILL);
  _exit(0);
}

void start_guard() {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    guard_failed = true;
    return;
  }
  pid_t pid = fork();
  if (pid == 0) guard(pipe_fds[0]);
  ::close(pipe_fds[0]);
  if (pid < 0) {
    ::close(pipe_fds[1]);
    guard_failed = true;
    return;
  }
  lifeline = pipe_fds[1];
}

void tell_guard(char op, pid_t group) {
  if (lifeline < 0 && !guard_failed) start_guard();
  if (lifeline < 0) return;
  Record record = {op, group};
  const char* at = reinterpret_cast<const char*>(&record);
  size_t left = sizeof record;
  while (left > 0) {  // a pipe takes a record this small whole
    ssize_t n = ::write(lifeline, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<size_t>(n);
  }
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

void add_tool_group(pid_t group) {
  {
    SuspendBlocked blocked;
    if (group_count < most_groups) {
      groups[group_count] = group;
      group_count = group_count + 1;
    }
  }
  tell_guard('a', group);
}

void remove_tool_group(pid_t group) {
  {
    SuspendBlocked blocked;
    for (int i = 0; i < group_count; ++i) {
      if (groups[i] == group) {
        groups[i] = groups[group_count - 1];
        group_count = group_count - 1;
        break;
      }
    }
  }
  tell_guard('r', group);
}

void suspend_with_tools() {
  int saved = errno;
  for (int i = 0; i < group_count; ++i) kill(-groups[i], SIGSTOP);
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
  for (int i = 0; i < group_count; ++i) kill(-groups[i], SIGCONT);
  suspends = suspends + 1;
  errno = saved;
}

unsigned suspend_count() { return static_cast<unsigned>(suspends); }

void on_suspend_signal(int) { suspend_with_tools(); }
