#include "process/subprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/signals.h"

extern char** environ;

namespace {

// Reads what the pipe holds now; closes it at its end.
void drain(Subprocess& process, int which) {
  int& fd = process.fds[which];
  char buffer[64 * 1024];
  while (fd >= 0) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      process.output[which].append(buffer, static_cast<size_t>(n));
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

void reap(Subprocess& process) {
  if (process.ended || process.pid < 0) return;
  int status;
  pid_t got;
  do {
    got = waitpid(process.pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == process.pid || (got < 0 && errno == ECHILD)) {
    process.ended = true;
    process.wait_status = got == process.pid ? status : -1;
    for (int which = 0; which < 2; ++which) drain(process, which);
  }
}

bool stdin_is_terminal() { return isatty(0) == 1; }

}  // namespace

bool start_subprocess(Subprocess& process, const std::string& line, bool capture) {
  catch_child_signal();
  int pipes[2][2] = {{-1, -1}, {-1, -1}};
  if (capture) {
    for (auto& p : pipes) {
      if (pipe2(p, O_CLOEXEC) != 0) {
        for (auto& q : pipes)
          for (int fd : q)
            if (fd >= 0) ::close(fd);
        return false;
      }
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (capture || stdin_is_terminal()) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipes[0][1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &tool_default_signals());
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  sigset_t caught = caught_signals();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&caught, sig) == 1) sigdelset(&mask, sig);
  }
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  bool started = posix_spawn(&process.pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ) == 0;
  if (!started) process.pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  for (int which = 0; which < 2 && capture; ++which) {
    ::close(pipes[which][1]);
    if (started) {
      process.fds[which] = pipes[which][0];
      fcntl(process.fds[which], F_SETFL, fcntl(process.fds[which], F_GETFL) | O_NONBLOCK);
    } else {
      ::close(pipes[which][0]);
    }
  }
  return started;
}

void wait_for_processes(const std::vector<Subprocess*>& running, unsigned& seen_signals) {
  // Signals stay blocked from the last look to the sleep, and ppoll lets them
  // in only while it sleeps: one that arrives in between wakes it at once.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  blocked = caught_signals();
  sigprocmask(SIG_BLOCK, &blocked, &old);
  std::vector<pollfd> fds;
  std::vector<std::pair<Subprocess*, int>> owners;
  while (true) {
    bool changed = false;
    for (Subprocess* process : running) {
      if (process->ended) continue;
      reap(*process);
      if (process->ended) changed = true;
    }
    if (changed || stop_signal_count() != seen_signals) break;
    fds.clear();
    owners.clear();
    for (Subprocess* process : running) {
      for (int which = 0; which < 2; ++which) {
        if (process->ended || process->fds[which] < 0) continue;
        fds.push_back({process->fds[which], POLLIN, 0});
        owners.push_back({process, which});
      }
    }
    int n = ppoll(fds.data(), fds.size(), nullptr, &old);
    if (n > 0) {
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents) drain(*owners[i].first, owners[i].second);
      }
    }
  }
  seen_signals = stop_signal_count();
  sigprocmask(SIG_SETMASK, &old, nullptr);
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

void signal_group(const Subprocess& process, int sig) {
  if (process.pid > 0 && !process.ended) ::kill(-process.pid, sig);
}

void close_pipes(Subprocess& process) {
  for (int& fd : process.fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}
