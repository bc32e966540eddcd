#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "driver/driver.h"
#include "process/signals.h"
#include "watch/watcher.h"

extern char** environ;

namespace {

// How long the watched files must be quiet before a build starts: a save-all
// or a checkout is one build, and a key held down in an editor's save is not
// felt.
constexpr int quiet_ms = 100;

// The makefile names of the arguments as each build tries them: up to the
// one that was read, or all four when none was, so that creating one that
// comes earlier is a change too.
std::vector<std::string> makefile_names(const std::vector<std::string>& arguments,
                                        const std::vector<RunState::Makefile>& read) {
  std::vector<std::string> names;
  for (const std::string& argument : arguments) {
    for (std::string_view suffix : {"", ".m", ".mak", ".make"}) {
      std::string name = argument + std::string(suffix);
      names.push_back(name);
      bool found = false;
      for (const RunState::Makefile& makefile : read) found = found || makefile.name == name;
      if (found) break;
    }
  }
  return names;
}

// Runs the command of --watch -- COMMAND in txmake's own process group, so
// that it has the terminal as txmake has it, and Ctrl-C and Ctrl-Z reach it
// as they reach txmake; waits for its end.
void run_after_build(Console& console, const std::vector<const char*>& command) {
  std::vector<char*> argv;
  for (const char* word : command) argv.push_back(const_cast<char*>(word));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &tool_default_signals());
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  flush_out(console);
  catch_child_signal();
  // The signals that end the wait stay blocked but in sigsuspend, so that
  // one that comes between a look and the wait is not slept through.
  sigset_t waking, before;
  sigemptyset(&waking);
  for (int sig : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaddset(&waking, sig);
  sigprocmask(SIG_BLOCK, &waking, &before);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    write_err(console, "txmake: " + echoed(console, command[0]) + " cannot be run: " + std::strerror(error) + "\n");
    flush_out(console);
    return;
  }
  // Ctrl-C and Ctrl-\ at the terminal reach the command as they reach
  // txmake; SIGTERM and SIGHUP sent to txmake alone are passed on, so that
  // txmake ends when it is told to.
  bool passed_on = false;
  int status = 0;
  while (true) {
    int sig = first_interrupt_signal();
    if (!passed_on && (sig == SIGTERM || sig == SIGHUP)) {
      kill(pid, sig);
      passed_on = true;
    }
    pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) break;
    sigsuspend(&before);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

std::string watching_line(const std::vector<std::string>& files, size_t folders) {
  std::unordered_set<std::string> names(files.begin(), files.end());
  return "txmake: watching " + std::to_string(names.size()) + (names.size() == 1 ? " file in " : " files in ") +
         std::to_string(folders) + (folders == 1 ? " folder" : " folders") + ", Ctrl-C ends";
}

std::string changed_text(const Console& console, const std::vector<std::string>& changed, std::string_view when = "") {
  std::string text = ": " + echoed(console, changed.front());
  if (changed.size() > 1) text += " and " + std::to_string(changed.size() - 1) + " more";
  return text + " changed" + std::string(when) + "\n";
}

}  // namespace

int watch_and_build(Console& settings, const CommandLine& line, int argc, const char* const* argv) {
  // The build's arguments: all but --watch and the command.
  std::vector<const char*> build_args;
  build_args.push_back(argc > 0 && argv[0] ? argv[0] : "txmake");
  bool watch_seen = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (watch_seen && argument == "--") break;
    if (argument == "--watch") {
      watch_seen = true;
    } else {
      build_args.push_back(argv[i]);
    }
  }
  std::vector<std::string> makefile_arguments(line.makefiles.begin(), line.makefiles.end());
  const std::vector<const char*>& command = line.command;
  int build_argc = static_cast<int>(build_args.size());
  auto fresh_state = [&](RunState& state) {
    Console& console = state.messages.console;
    console.out.fd = settings.out.fd;
    console.err.fd = settings.err.fd;
    console.terminal = settings.terminal;
    console.one_file = settings.one_file;
    console.progress = settings.progress;
  };
  // What main says at the end: output that could not be written.
  auto note_lost = [&](const RunState& state) {
    settings.out.failed = settings.out.failed || state.messages.console.out.failed;
    settings.err.failed = settings.err.failed || state.messages.console.err.failed;
  };
  RunState own;
  fresh_state(own);
  Console& console = own.messages.console;
  bool say = isatty(console.err.fd) == 1;
  if (makefile_arguments.empty() || line.request != InfoRequest::none || line.options.clean) {
    // Nothing to watch: one ordinary run.
    RunState state;
    fresh_state(state);
    int status = run_txmake(state, build_argc, build_args.data());
    note_lost(state);
    return status;
  }
  Watcher watcher;
  std::string error;
  if (!open_watcher(watcher, error)) {
    write_err(console, error);
    flush_out(console);
    return 1;
  }
  std::unordered_set<std::string> watched_before;
  for (bool first = true;; first = false) {
    std::vector<std::string> files;
    int status;
    timespec build_start = file_clock_now();
    std::vector<RunState::Makefile> read;
    {
      RunState state;
      fresh_state(state);
      state.watched = &files;
      state.options_warned = !first;
      status = run_txmake(state, build_argc, build_args.data());
      read = state.makefiles;
      note_lost(state);
      // Ctrl-C reached a tool alone (its shell was killed by it): that too
      // ends the loop.
      if (interrupted(state.interrupt)) return status;
      // Nobody reads what the builds print (a pipe whose reader went away):
      // watching on would build for no one.
      if (state.messages.console.out.failed) return status;
    }
    if (note_interrupt(own)) return interrupt_exit_status(own.interrupt);
    if (status == 0 && !command.empty()) {
      run_after_build(console, command);
      if (note_interrupt(own)) return interrupt_exit_status(own.interrupt);
    }
    std::vector<std::string> changed;
    take_changes(watcher, changed);  // during the build and the command
    std::vector<std::string> watched = makefile_names(makefile_arguments, read);
    watched.insert(watched.end(), files.begin(), files.end());
    if (!watch_files(watcher, watched, error)) {
      write_err(console, error);
      flush_out(console);
      close_watcher(watcher);
      return 1;
    }
    // A file not watched while the build ran (all of them, the first time)
    // is asked when it last changed, once it is watched.
    std::vector<std::string> unwatched;
    for (const std::string& file : watched) {
      if (!watched_before.count(file)) unwatched.push_back(file);
    }
    take_changes_since(unwatched, build_start, changed);
    watched_before = std::unordered_set<std::string>(watched.begin(), watched.end());
    WaitEnd end;
    if (changed.empty()) {
      if (say) {
        write_err(console, watching_line(watched, watched_folders(watcher)));
        flush_out(console);
      }
      end = wait_for_changes(watcher, quiet_ms, changed, error);
      if (say) write_err(console, end == WaitEnd::changed ? changed_text(console, changed) : "\n");
    } else {
      // Changed while the build ran: once quiet, one more build.
      end = wait_for_changes(watcher, quiet_ms, changed, error);
      if (say && end == WaitEnd::changed) write_err(console, "txmake" + changed_text(console, changed, " during the build"));
    }
    if (end == WaitEnd::failed) write_err(console, error);
    flush_out(console);
    if (end == WaitEnd::stopped && note_interrupt(own)) return interrupt_exit_status(own.interrupt);
    if (end == WaitEnd::failed) return 1;
  }
}
