#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/driver.h"
#include "files/names.h"
#include "makefile/reader.h"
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
void run_after_build(Console& console, Interrupts& interrupts, const std::vector<const char*>& command) {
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
  int status = 0;
  while (true) {
    note_signals(interrupts);
    if (interrupts.unpassed == SIGTERM || interrupts.unpassed == SIGHUP) kill(pid, interrupts.unpassed);
    interrupts.unpassed = 0;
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

// "src/main.c", "src/main.c and 3 more".
std::string names_text(const Console& console, const std::vector<std::string>& names) {
  std::string text = echoed(console, names.front());
  if (names.size() > 1) text += " and " + std::to_string(names.size() - 1) + " more";
  return text;
}

// The watched files that the build writes itself, each as the build left
// it: the link output named like the makefile without its suffix is one.
using LeftFiles = std::unordered_map<std::string, FileStamp>;

LeftFiles files_left(Disk& disk, const std::vector<std::string>& watched, const std::vector<std::string>& written) {
  std::unordered_set<std::string> names;
  for (const std::string& name : written) names.insert(normal_name(name));
  LeftFiles left;
  for (const std::string& file : watched) {
    if (names.count(normal_name(file))) left.emplace(file, stamp_of(disk, file.c_str()));
  }
  return left;
}

// A file the build writes wakes nothing, however it is named: its change
// counts only when it is no longer as the build left it and the makefile
// lookup would now read it (a program, which holds NULs, it passes over).
void drop_own_writes(Disk& disk, std::vector<std::string>& changed, const LeftFiles& left) {
  std::erase_if(changed, [&](const std::string& file) {
    auto found = left.find(file);
    return found != left.end() && (stamp_of(disk, file.c_str()) == found->second || !read_as_makefile(disk, file));
  });
}

// Waits as wait_for_changes does, for a change that counts, or an
// interrupt.
WaitEnd wait_for_counted_changes(Watcher& watcher, const LeftFiles& left, Interrupts& interrupts,
                                 std::vector<std::string>& changed, std::string& error) {
  for (;;) {
    WaitEnd end = wait_for_changes(watcher, quiet_ms, changed, error, [&] { return note_signals(interrupts); });
    if (end != WaitEnd::changed) return end;
    drop_own_writes(*watcher.disk, changed, left);
    if (!changed.empty()) return end;
  }
}

void add_new(std::vector<std::string>& to, const std::vector<std::string>& names,
             const std::vector<std::string>& but_not) {
  for (const std::string& name : names) {
    if (std::find(to.begin(), to.end(), name) == to.end() && std::find(but_not.begin(), but_not.end(), name) == but_not.end()) {
      to.push_back(name);
    }
  }
}

}  // namespace

bool watches_files(const CommandLine& line) {
  return !line.makefiles.empty() && line.request == InfoRequest::none && !line.options.clean;
}

int watch_and_build(Console& settings, const CommandLine& line, const InotifyCalls& calls) {
  std::vector<std::string> makefile_arguments(line.makefiles.begin(), line.makefiles.end());
  const std::vector<const char*>& command = line.command;
  auto fresh_state = [&](RunState& state) {
    Console& console = state.messages.console;
    console.out.fd = settings.out.fd;
    console.err.fd = settings.err.fd;
    console.terminal = settings.terminal;
    console.one_file = settings.one_file;
    console.progress = settings.progress;
    console.colour = settings.colour;
    console.tools_colour = settings.tools_colour;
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
  // What a run says before it builds, said once for every build.
  write_out(console, {banner});
  for (const std::string& unknown : line.unknown) write_err(console, unknown_option_warning(console, unknown));
  flush_out(console);
  note_lost(own);
  Watcher watcher;
  watcher.calls = calls;
  std::string error;
  if (!open_watcher(watcher, *own.disk, error)) {
    write_err(console, error);
    flush_out(console);
    note_lost(own);
    return 1;
  }
  std::unordered_set<std::string> watched_before;
  for (;;) {
    BuildFiles files;
    int status;
    timespec build_start = file_clock_now();
    std::vector<RunState::Makefile> read;
    {
      RunState state;
      fresh_state(state);
      status = build_once(state, line, &files);
      read = state.makefiles;
      note_lost(state);
      // Ctrl-C reached a tool alone (its shell was killed by it): that too
      // ends the loop.
      if (interrupted(state.interrupt)) return status;
      // Nobody reads what the builds print (a pipe whose reader went away):
      // watching on would build for no one.
      if (state.messages.console.out.failed) return status;
      if (console.out.failed) return 1;
    }
    if (note_signals(own.interrupt)) return interrupt_exit_status(own.interrupt);
    std::vector<std::string> watched = makefile_names(makefile_arguments, read);
    watched.insert(watched.end(), files.read.begin(), files.read.end());
    LeftFiles left = files_left(*own.disk, watched, files.written);
    std::vector<std::string> during_build, during_command;
    take_changes(watcher, during_build);
    if (!watch_files(watcher, watched, error)) {
      write_err(console, error);
      flush_out(console);
      close_watcher(watcher);
      note_lost(own);
      return 1;
    }
    // A file not watched while the build ran (all of them, the first time)
    // is asked when it last changed, once it is watched; of one the build
    // writes, nothing tells who changed it then.
    std::vector<std::string> unwatched;
    for (const std::string& file : watched) {
      if (!watched_before.count(file) && !left.count(file)) unwatched.push_back(file);
    }
    take_changes_since(*own.disk, unwatched, build_start, during_build);
    drop_own_writes(*own.disk, during_build, left);
    watched_before = std::unordered_set<std::string>(watched.begin(), watched.end());
    if (status == 0 && !command.empty()) {
      run_after_build(console, own.interrupt, command);
      if (note_signals(own.interrupt)) return interrupt_exit_status(own.interrupt);
      std::vector<std::string> changed;
      take_changes(watcher, changed);
      drop_own_writes(*own.disk, changed, left);
      add_new(during_command, changed, during_build);
    }
    std::vector<std::string> changed = during_build;
    changed.insert(changed.end(), during_command.begin(), during_command.end());
    WaitEnd end;
    if (changed.empty()) {
      if (say) {
        write_err(console, watching_line(watched, watched_folders(watcher)));
        flush_out(console);
      }
      end = wait_for_counted_changes(watcher, left, own.interrupt, changed, error);
      if (say) write_err(console, end == WaitEnd::changed ? ": " + names_text(console, changed) + " changed\n" : "\n");
    } else {
      // Changed while the build or the command ran: once quiet, one more
      // build. What changed in the quiet time is counted with what changed
      // last.
      end = wait_for_counted_changes(watcher, left, own.interrupt, changed, error);
      std::vector<std::string> before = during_build;
      before.insert(before.end(), during_command.begin(), during_command.end());
      add_new(during_command.empty() ? during_build : during_command, changed, before);
      if (say && end == WaitEnd::changed) {
        std::string text = "txmake: ";
        if (!during_build.empty()) text += names_text(console, during_build) + " changed during the build";
        if (!during_command.empty()) {
          text += during_build.empty() ? "" : ", ";
          text += names_text(console, during_command) + (during_build.empty() ? " changed" : "") + " while " +
                  echoed(console, command[0]) + " ran";
        }
        write_err(console, text + "\n");
      }
    }
    if (end == WaitEnd::failed) write_err(console, error);
    flush_out(console);
    if (end == WaitEnd::stopped && note_signals(own.interrupt)) return interrupt_exit_status(own.interrupt);
    if (end == WaitEnd::failed) {
      note_lost(own);
      return 1;
    }
  }
}
