#include "phases/tool_runner.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include "phases/run_state.h"

extern char** environ;

namespace {

// Ctrl-C reaches txmake too, not only the tool. Noted here while a tool runs,
// so that an interrupt counts even when the tool itself goes on to exit
// normally. The flag lives only for the length of one run_command.
volatile sig_atomic_t interrupt_seen = 0;

void note_interrupt(int) { interrupt_seen = 1; }

}  // namespace

int run_command(RunState& state, const std::string& line) {
  flush_out(state.status);

  // Signals that were ignored when txmake started (as for a job started in
  // the background) stay ignored, for txmake and for the tool.
  struct sigaction note = {}, old_int = {}, old_quit = {};
  note.sa_handler = note_interrupt;
  sigemptyset(&note.sa_mask);
  interrupt_seen = 0;
  sigaction(SIGINT, nullptr, &old_int);
  sigaction(SIGQUIT, nullptr, &old_quit);
  if (old_int.sa_handler != SIG_IGN) sigaction(SIGINT, &note, nullptr);
  if (old_quit.sa_handler != SIG_IGN) sigaction(SIGQUIT, &note, nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (old_int.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
  if (old_quit.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  pid_t pid;
  int status = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ) == 0) {
    int wait_status;
    pid_t got;
    do {
      got = waitpid(pid, &wait_status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == pid) {
      if (WIFEXITED(wait_status)) {
        status = WEXITSTATUS(wait_status);
        if (status == 128 + SIGINT || status == 128 + SIGQUIT) state.interrupted = true;
      } else if (WIFSIGNALED(wait_status)) {
        int sig = WTERMSIG(wait_status);
        status = 128 + sig;
        if (sig == SIGINT || sig == SIGQUIT) state.interrupted = true;
      }
    }
  }
  posix_spawnattr_destroy(&attr);
  if (interrupt_seen) state.interrupted = true;

  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  return status;
}
