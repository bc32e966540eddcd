#include "process/subprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "process/signals.h"
#include "process/suspend.h"
#include "process/tool_groups.h"

extern char** environ;

namespace {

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
