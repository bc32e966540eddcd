#include "process/event_loop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process/signals.h"
#include "process/suspend.h"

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

class SignalsBlocked {
 public:
  SignalsBlocked() { sigprocmask(SIG_BLOCK, &caught_signals(), &old_); }
  ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  const sigset_t* old() const { return &old_; }

 private:
  sigset_t old_;
};

}  // namespace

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

bool drain_outputs(const std::vector<Channel*>& outputs, const std::function<bool()>& stopping) {
  // Once the run is stopping, an output that cannot take more waits no
  // longer: what fits now is written, the rest at the very end, for a while.
  if (stopping && stopping()) {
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
    if (woken.signal && (!stopping || stopping())) return false;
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
