#include "jobs/process_runner.h"

#include <csignal>
#include <termios.h>
#include <unistd.h>

#include "process/subprocess.h"
#include "process/suspend.h"

// The terminal of the serial mode, and the tools that stop: the tool that
// runs has the terminal while txmake has it, and one that stops to use it
// gets it or is ended.

namespace {

bool in_foreground(int tty) { return tty >= 0 && tcgetpgrp(tty) == getpgrp(); }

// tcsetpgrp from a background group raises SIGTTOU unless it is blocked.
void set_foreground(int tty, pid_t group) {
  sigset_t only, old;
  sigemptyset(&only);
  sigaddset(&only, SIGTTOU);
  sigprocmask(SIG_BLOCK, &only, &old);
  tcsetpgrp(tty, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

bool ProcessRunner::holds_terminal() const { return in_foreground(tty_); }

void ProcessRunner::take_terminal_back() { set_foreground(tty_, getpgrp()); }

void ProcessRunner::give_terminal(Run& run) {
  if (in_foreground(tty_) && run.process.pid > 0 && !run.process.ended) set_foreground(tty_, run.process.pid);
}

void ProcessRunner::take_terminal() {
  if (tty_ < 0) return;
  pid_t foreground = tcgetpgrp(tty_);
  for (auto& run : runs_) {
    if (foreground == run->process.pid) {
      set_foreground(tty_, getpgrp());
      return;
    }
  }
}

void ProcessRunner::end_for_the_terminal(Run& run, std::string_view why) {
  if (!run.ended_for_the_terminal) {
    std::string text = "txmake: ";
    text.append(run.job.source);
    text.append(": the tool stopped to use the terminal, and was ended; ");
    text.append(why);
    text.push_back('\n');
    write_err(console_, text);
  }
  run.ended_for_the_terminal = true;
  signal_group(run.process, ++run.kills > 2 ? SIGKILL : SIGTERM);
}

void ProcessRunner::handle_stop(Run& run) {
  int sig = run.process.stopped_by;
  if (settings_.captured) {
    // No tool of the parallel mode has the terminal. One that stops to use it
    // would wait for good: say so and end it.
    if (sig == SIGTTIN || sig == SIGTTOU) end_for_the_terminal(run, "-j1 gives tools the terminal");
    return;
  }
  if (sig == SIGTTIN || sig == SIGTTOU) {
    // It wants the terminal: it can have it when txmake has it; otherwise
    // txmake stops with it, as a shell's job does, and gives it the terminal
    // once it is continued in the foreground. Continued in the background
    // (bg), or unable to stop at all (an orphaned process group), txmake
    // ends the tool rather than let it stop again for good.
    // A tool that asked before it was handed the terminal has it by now.
    bool has_it = tty_ >= 0 && tcgetpgrp(tty_) == run.process.pid;
    if (!has_it && !holds_terminal()) suspend_with_tools();
    if (!has_it && !holds_terminal()) {
      end_for_the_terminal(run, "txmake did not have the terminal to give it");
      return;
    }
    give_terminal(run);
    continue_group(run.process);
  } else if (sig == SIGTSTP) {
    // Ctrl-Z at the tool's terminal: txmake stops too, until fg.
    take_terminal();
    suspend_with_tools();
    give_terminal(run);
    continue_group(run.process);
  }
}
