#include "process/signals.h"

#include <cerrno>
#include <initializer_list>
#include <poll.h>

#include "process/suspend.h"

namespace {

constexpr int interrupt_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t first_signal = 0;
volatile std::sig_atomic_t last_signal = 0;
volatile std::sig_atomic_t signal_count = 0;
volatile std::sig_atomic_t flag = 0;
sigset_t caught;
sigset_t tool_defaults;

void note_interrupt_signal(int sig) {
  if (first_signal == 0) first_signal = sig;
  last_signal = sig;
  signal_count = signal_count + 1;
  flag = 1;
}

volatile std::sig_atomic_t child_signals = 0;

void note_child(int) { child_signals = child_signals + 1; }

bool ignored_at_start(int sig) {
  struct sigaction old = {};
  sigaction(sig, nullptr, &old);
  return old.sa_handler == SIG_IGN;
}

void catch_signal(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read or open returns EINTR
  sigaction(sig, &action, nullptr);
  sigaddset(&caught, sig);
}

}  // namespace

void install_signal_handlers() {
  sigemptyset(&caught);
  sigemptyset(&tool_defaults);
  for (int sig : interrupt_signals) {
    if (ignored_at_start(sig)) continue;
    catch_signal(sig, note_interrupt_signal);
    sigaddset(&tool_defaults, sig);
  }
  catch_child_signal();
  if (!ignored_at_start(SIGTSTP)) {
    catch_signal(SIGTSTP, on_suspend_signal);
    sigdelset(&caught, SIGTSTP);  // a wait need not wake for it: the handler does the work
    sigaddset(&tool_defaults, SIGTSTP);
  }
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    if (!ignored_at_start(sig)) sigaddset(&tool_defaults, sig);
    signal(sig, SIG_IGN);
  }
}

void catch_child_signal() {
  if (sigismember(&caught, SIGCHLD) == 1) return;
  catch_signal(SIGCHLD, note_child);
  sigaddset(&tool_defaults, SIGCHLD);
}

unsigned child_signal_count() { return static_cast<unsigned>(child_signals); }

int first_interrupt_signal() { return first_signal; }

int last_interrupt_signal() { return last_signal; }

unsigned interrupt_count() { return static_cast<unsigned>(signal_count); }

bool wait_for_input(int fd) {
  // As in every wait: the signals stay blocked from the look at the flag to
  // the sleep, which lets them in.
  sigset_t old;
  sigprocmask(SIG_BLOCK, &caught, &old);
  bool ready = false;
  while (!flag) {
    pollfd p = {fd, POLLIN, 0};
    int n = ppoll(&p, 1, nullptr, &old);
    if (n > 0 || (n < 0 && errno != EINTR)) {
      ready = true;  // input, its end, or an error for the read to meet
      break;
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ready;
}

const sigset_t& caught_signals() { return caught; }

const sigset_t& tool_default_signals() { return tool_defaults; }
