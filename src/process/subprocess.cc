#include "process/subprocess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "process/signals.h"
#include "process/suspend.h"
#include "process/tool_groups.h"

extern char** environ;

namespace {

// Reads what the pipe holds now; closes it at its end.
void drain(Subprocess& process, int which) {
  int& fd = process.fds[which];
  Spool& spool = which == 0 ? process.out : process.err;
  char buffer[64 * 1024];
  while (fd >= 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      spool_append(spool, std::string_view(buffer, static_cast<size_t>(n)));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        ::close(fd);
        fd = -1;
      }
      return;
    }
  }
}

// Looks whether the process has ended or stopped; true when that is news.
bool reap(Subprocess& process) {
  if (process.ended || process.pid < 0) return false;
  int status;
  pid_t got;
  do {
    got = waitpid(process.pid, &status, WNOHANG | WUNTRACED);
  } while (got < 0 && errno == EINTR);
  if (got == process.pid && WIFSTOPPED(status)) {
    process.stopped_by = WSTOPSIG(status);
    return true;
  }
  if (got == process.pid || (got < 0 && errno == ECHILD)) {
    process.ended = true;
    process.stopped_by = 0;
    process.wait_status = got == process.pid ? status : -1;
    for (int which = 0; which < 2; ++which) drain(process, which);
    return true;
  }
  return false;
}

void take_news(Subprocess& process, Woken& woken) {
  bool was_stopped = process.stopped_by != 0;
  if (reap(process)) {
    if (process.ended) woken.ended = true;
    if (process.stopped_by != 0 && !was_stopped) woken.stopped = true;
  }
}

// Reaps what has ended or stopped. The kernel is asked which child has news,
// without taking it, as long as each answer is one of these processes; an
// answer about another child (of another wait, or the guard) sends it back
// to asking each process in turn.
void look_at(const std::vector<Subprocess*>& processes, Woken& woken) {
  for (size_t answers = 0; answers <= processes.size(); ++answers) {
    siginfo_t info = {};
    if (waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0) break;
    if (info.si_pid == 0) return;
    auto at = std::find_if(processes.begin(), processes.end(),
                           [&](const Subprocess* p) { return !p->ended && p->pid == info.si_pid; });
    if (at == processes.end()) break;
    take_news(**at, woken);
  }
  for (Subprocess* process : processes) {
    if (!process->ended) take_news(*process, woken);
  }
}

// What the child of vfork does before it execs the shell, all prepared by
// the parent: the child shares txmake's memory and stack, so it makes only
// system calls and never returns.
struct ChildPlan {
  const char* const* argv = nullptr;
  char* const* env = nullptr;
  bool null_input = false;
  int out_fd = -1, err_fd = -1;  // for standard output and error, or -1
  int terminal = -1;
  const int* keep = nullptr;
  size_t keep_count = 0;
  std::atomic<pid_t>* guard_cell = nullptr;  // where the guard looks for this process
  sigset_t defaults;  // at their default action in the tool
  sigset_t mask;      // the tool's signal mask
  volatile int error = 0;  // why the child did not exec; the parent reads it
};

void onto(int fd, int target) {
  if (fd == target) fcntl(fd, F_SETFD, 0);  // only close-on-exec to clear
  else dup2(fd, target);
}

[[noreturn]] __attribute__((noinline)) void run_child(ChildPlan* plan) {
  // Known to the guard before anything else, so that a SIGKILL of txmake
  // from here on cannot leave the tool behind.
  if (plan->guard_cell) plan->guard_cell->store(getpid());
  // Every signal is blocked, as the parent left them. The child leaves
  // txmake's process group first, then ignores SIGTSTP for a moment: that
  // drops a Ctrl-Z that reached it while it was still in txmake's group,
  // which would stop it before its exec, and its parent waiting for the
  // exec with it.
  setpgid(0, 0);
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  sigaction(SIGTSTP, &action, nullptr);
  // txmake's handlers go, and what txmake ignores for itself comes back.
  action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&plan->defaults, sig) == 1) sigaction(sig, &action, nullptr);
  }
  if (plan->null_input) {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) {
      plan->error = errno;
      _exit(127);
    }
    if (fd != 0) {
      dup2(fd, 0);
      ::close(fd);
    }
  }
  if (plan->out_fd >= 0) onto(plan->out_fd, 1);
  if (plan->err_fd >= 0) onto(plan->err_fd, 2);
  for (size_t i = 0; i < plan->keep_count; ++i) fcntl(plan->keep[i], F_SETFD, 0);
  // With every signal blocked, taking the terminal raises no SIGTTOU.
  if (plan->terminal >= 0) tcsetpgrp(plan->terminal, getpid());
  sigprocmask(SIG_SETMASK, &plan->mask, nullptr);
  execve("/bin/sh", const_cast<char* const*>(plan->argv), plan->env);
  plan->error = errno != 0 ? errno : ENOEXEC;
  _exit(127);
}

class SignalsBlocked {
 public:
  SignalsBlocked() { sigprocmask(SIG_BLOCK, &caught_signals(), &old_); }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  const sigset_t* old() const { return &old_; }

 private:
  sigset_t old_;
};

}  // namespace

bool start_subprocess(Subprocess& process, const std::string& line, const SpawnOptions& options) {
  catch_child_signal();
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  int pipe_count = options.capture ? (options.merge ? 1 : 2) : 0;
  for (int i = 0; i < pipe_count; ++i) {
    if (pipe2(pipes[i], O_CLOEXEC) != 0) {
      process.start_error = errno;
      for (auto& p : pipes)
        for (int fd : p)
          if (fd >= 0) ::close(fd);
      return false;
    }
  }
  ChildPlan plan;
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  plan.argv = argv;
  plan.env = options.environment ? options.environment : environ;
  plan.null_input = options.null_input;
  if (options.capture) {
    plan.out_fd = pipes[0][1];
    plan.err_fd = pipes[options.merge ? 0 : 1][1];
  }
  plan.terminal = options.terminal;
  plan.keep = options.keep_fds.data();
  plan.keep_count = options.keep_fds.size();
  plan.defaults = tool_default_signals();
  // Every signal stays blocked from here to the child's exec: none of
  // txmake's handlers may run in the child, which shares txmake's memory.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  plan.mask = options.mask ? *options.mask : tool_signal_mask(before);
  // A Ctrl-Z between the start and the listing of the tool's group would
  // stop txmake and leave the tool running: it waits until the group is on
  // the list.
  begin_tool_start();
  plan.guard_cell = take_start_cell();
  pid_t pid = vfork();
  if (pid == 0) run_child(&plan);
  int fork_error = errno;
  // As shells do, the parent sets the group too, in case the child has not
  // yet (a sanitizer's vfork is a fork); after the exec this changes nothing.
  if (pid > 0) setpgid(pid, pid);
  bool started = pid > 0 && plan.error == 0;
  if (!started) process.start_error = pid < 0 ? fork_error : plan.error;
  if (pid > 0 && !started) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  process.pid = started ? pid : -1;
  for (int i = 0; i < pipe_count; ++i) {
    ::close(pipes[i][1]);
    if (started) {
      process.fds[i] = pipes[i][0];
      fcntl(process.fds[i], F_SETFL, O_NONBLOCK);  // a read end has no other status flag
    } else {
      ::close(pipes[i][0]);
    }
  }
  if (started) add_tool_group(process.pid);
  give_back_start_cell(plan.guard_cell);
  end_tool_start();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

sigset_t tool_signal_mask(const sigset_t& current) {
  sigset_t mask = current;
  sigset_t caught = caught_signals();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&caught, sig) == 1) sigdelset(&mask, sig);
  }
  sigdelset(&mask, SIGTSTP);
  return mask;
}

Woken wait_for(const WaitFor& what, unsigned& seen_signals, unsigned& seen_suspends) {
  // Signals stay blocked from the last look to the sleep, and ppoll lets them
  // in only while it sleeps: one that arrives in between wakes it at once.
  SignalsBlocked blocked;
  Woken woken;
  std::vector<pollfd> fds;
  std::vector<std::pair<Subprocess*, int>> owners;
  // The first look asks every process; a later one only after a SIGCHLD,
  // which a child's end or stop always sends.
  bool first_look = true;
  unsigned children_seen = 0;
  while (true) {
    unsigned children_now = child_signal_count();
    bool look = first_look || children_now != children_seen;
    first_look = false;
    children_seen = children_now;
    if (look) look_at(what.processes, woken);
    if (interrupt_count() != seen_signals) woken.signal = true;
    if (suspend_count() != seen_suspends) woken.resumed = true;
    if (woken.ended || woken.stopped || woken.signal || woken.resumed || woken.token || woken.started) break;
    fds.clear();
    owners.clear();
    for (Subprocess* process : what.processes) {
      for (int which = 0; which < 2; ++which) {
        if (process->ended || process->fds[which] < 0) continue;
        fds.push_back({process->fds[which], POLLIN, 0});
        owners.push_back({process, which});
      }
    }
    size_t first_output = fds.size();
    for (Channel* channel : what.outputs) {
      if (!channel_idle(*channel) && channel->fd >= 0) fds.push_back({channel->fd, POLLOUT, 0});
    }
    size_t token_at = fds.size();
    if (what.token_fd >= 0) fds.push_back({what.token_fd, POLLIN, 0});
    size_t started_at = fds.size();
    if (what.started_fd >= 0) fds.push_back({what.started_fd, POLLIN, 0});
    bool any_process = false;
    for (Subprocess* process : what.processes) any_process = any_process || !process->ended;
    if (fds.empty() && !any_process) {
      woken.idle = true;
      break;
    }
    int n = ppoll(fds.data(), fds.size(), nullptr, blocked.old());
    if (n <= 0) continue;
    for (size_t i = 0; i < first_output; ++i) {
      if (fds[i].revents) drain(*owners[i].first, owners[i].second);
    }
    size_t at = first_output;
    for (Channel* channel : what.outputs) {
      if (channel_idle(*channel) || channel->fd < 0) continue;
      if (fds[at].revents) channel_write_some(*channel);
      ++at;
    }
    if (what.token_fd >= 0 && fds[token_at].revents) woken.token = true;
    if (what.started_fd >= 0 && fds[started_at].revents) woken.started = true;
    if (!what.processes.empty()) continue;
    bool all_idle = true;
    for (Channel* channel : what.outputs) all_idle = all_idle && (channel_idle(*channel) || channel->fd < 0);
    if (all_idle && what.token_fd < 0 && what.started_fd < 0) {
      woken.idle = true;
      break;
    }
  }
  seen_signals = interrupt_count();
  seen_suspends = suspend_count();
  return woken;
}

bool drain_outputs(const std::vector<Channel*>& outputs) {
  // Once the run is stopping, an output that cannot take more waits no
  // longer: what fits now is written, the rest at the very end, for a while.
  if (first_interrupt_signal() != 0) {
    drain_outputs_for(outputs, 0);
    return false;
  }
  unsigned seen_signals = interrupt_count(), seen_suspends = suspend_count();
  WaitFor what;
  what.outputs = outputs;
  while (true) {
    bool idle = true;
    for (Channel* channel : outputs) idle = idle && (channel_idle(*channel) || channel->fd < 0);
    if (idle) return true;
    Woken woken = wait_for(what, seen_signals, seen_suspends);
    if (woken.signal) return false;
  }
}

void drain_outputs_for(const std::vector<Channel*>& outputs, int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (true) {
    std::vector<pollfd> fds;
    std::vector<Channel*> owners;
    for (Channel* channel : outputs) {
      if (!channel_idle(*channel) && channel->fd >= 0) {
        fds.push_back({channel->fd, POLLOUT, 0});
        owners.push_back(channel);
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (fds.empty() || left < 0) return;
    int n = poll(fds.data(), fds.size(), static_cast<int>(left));
    if (n < 0 && errno != EINTR) return;
    for (size_t i = 0; i < fds.size() && n > 0; ++i) {
      if (fds[i].revents) channel_write_some(*owners[i]);
    }
  }
}

int exit_status(const Subprocess& process) {
  if (process.pid < 0 || process.wait_status < 0) return -1;
  if (WIFEXITED(process.wait_status)) return WEXITSTATUS(process.wait_status);
  if (WIFSIGNALED(process.wait_status)) return 128 + WTERMSIG(process.wait_status);
  return -1;
}

int killing_signal(const Subprocess& process) {
  if (process.pid < 0 || process.wait_status < 0) return 0;
  return WIFSIGNALED(process.wait_status) ? WTERMSIG(process.wait_status) : 0;
}

void signal_group(Subprocess& process, int sig) {
  if (process.pid <= 0 || process.ended) return;
  ::kill(-process.pid, sig);
  // A stopped process keeps the signal pending; so may one that is stopped
  // and has not been seen yet.
  ::kill(-process.pid, SIGCONT);
  process.stopped_by = 0;
}

void continue_group(Subprocess& process) {
  if (process.pid <= 0 || process.ended) return;
  ::kill(-process.pid, SIGCONT);
  process.stopped_by = 0;
}

void finish_subprocess(Subprocess& process) {
  for (int& fd : process.fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (process.pid > 0) remove_tool_group(process.pid);
}
