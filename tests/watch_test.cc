// txmake --watch on a real folder with a real inotify, on a pseudo-terminal
// whose Ctrl-C reaches txmake's group as a terminal's does. Every wait
// begins with the line "txmake: watching ...", and every build but the
// first follows the line that says what changed, so the screen tells how
// many builds ran between two waits. Changes are made once the wait has
// begun: no sleep orders anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utime.h>

#include "job_shell.h"
#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string watching = "txmake: watching ";

// Ctrl-C and Ctrl-\ as a foreground job has them, also when the tests run
// as a background job of a shell without job control (which ignores both,
// and txmake keeps a signal that was ignored when it started ignored).
void foreground_signals() {
  signal(SIGINT, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
}

// The compiler of these tests: notes "txcc SOURCE" in calls, and writes the
// object dated two seconds after the source, so that a source dated later
// is out of date again. For a source named in $BLOCK_ON, the first run
// tells the test it has begun (through the fifo started) and waits for a
// line on the fifo go.
const char* compiler = R"sh(#!/bin/sh
for a; do src=$a; done
echo "txcc $src" >> "$CALLS"
case " $BLOCK_ON " in
  *" $src "*)
    if [ ! -e "$ROOT/blocked" ]; then
      : > "$ROOT/blocked"
      cut -d" " -f1,22 /proc/$$/stat >> "$ROOT/calls.pids"
      echo begun > "$ROOT/started"
      read line < "$ROOT/go"
    fi ;;
esac
o=${src%%.*}.o
echo object > "$o"
touch -d "@$(($(stat -c %Y "$src") + 2))" "$o"
)sh";

struct Watch {
  Sandbox box;
  int master = -1;
  pid_t pid = -1;
  std::string screen;
  int status = -1;

  // The stand-in compiler in bin, or the host toolchain where it lies.
  explicit Watch(Tools tools = Tools::standin) : box(tools) {
    if (tools == Tools::standin) {
      std::ofstream(box.bin / "txcc") << compiler;
      fs::permissions(box.bin / "txcc", fs::perms::owner_all);
    }
    mkfifo((box.root / "started").c_str(), 0600);
    mkfifo((box.root / "go").c_str(), 0600);
  }
  // Under start_under_shell: the little job-control shell.
  JobShell shell;

  ~Watch() {
    if (shell.pid > 0) {
      shell.stop();
    } else if (pid > 0 && status < 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }

  // A pseudo-terminal 200 columns wide whose Ctrl-C and Ctrl-Z send signals:
  // master here, and its slave for txmake.
  bool open_terminal(int& slave) {
    termios modes = {};
    cfmakeraw(&modes);
    modes.c_lflag |= ISIG;
    modes.c_cc[VINTR] = 3;
    modes.c_cc[VSUSP] = 26;
    modes.c_cc[VMIN] = 1;
    winsize size = {};
    size.ws_col = 200;
    size.ws_row = 24;
    return openpty(&master, &slave, nullptr, &modes, &size) == 0;
  }

  // Starts txmake as a job-control shell starts a job in the foreground: in
  // a process group of its own that has the terminal; the shell takes the
  // terminal back when txmake stops and gives it again on 'C'.
  void start_under_shell(const std::vector<std::string>& args) {
    int slave = -1;
    ASSERT_TRUE(open_terminal(slave));
    Job job;
    job.folder = box.work;
    job.args = args;
    job.env = {"PATH=" + box.bin.string() + ":/usr/bin:/bin", "CALLS=" + (box.root / "calls").string(),
               "ROOT=" + box.root.string(), "TERM=dumb"};
    job.alarm_seconds = 120;
    start_job_shell(shell, master, slave, job);
    pid = shell.job;
  }

  // The shell's next report, 0 after 30 s; after 'E', the status too.
  char report() {
    int c = next_byte(shell.reports, 30000);
    if (c < 0) return 0;
    if (c == 'E') {
      int code = next_byte(shell.reports, 30000);
      if (code >= 0) status = code;
    }
    return static_cast<char>(c);
  }

  // Starts txmake in a session of its own, the terminal's foreground group.
  void start(const std::vector<std::string>& args, const std::vector<std::string>& more_env = {}) {
    int slave = -1;
    ASSERT_TRUE(open_terminal(slave));
    std::vector<std::string> env = {"PATH=" + box.bin.string() + ":/usr/bin:/bin",
                                    "CALLS=" + (box.root / "calls").string(), "ROOT=" + box.root.string()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    if (std::none_of(more_env.begin(), more_env.end(), [](const std::string& e) { return e.starts_with("TERM="); })) {
      env.push_back("TERM=dumb");
    }
    std::vector<std::string> argv_text = {"txmake"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      close(master);
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      for (int fd = 3; fd < 64; ++fd) close(fd);
      if (chdir(box.work.c_str()) != 0) _exit(125);
      alarm(120);
      foreground_signals();
      execve(TXMAKE_BINARY, argv.data(), envp.data());
      _exit(126);
    }
    close(slave);
  }

  // Reads the terminal until `text` shows `count` times; false after 30 s
  // or at the end of txmake.
  bool wait_for(const std::string& text, size_t count = 1) {
    return wait_until([&] { return occurrences(screen, text) >= count; });
  }

  // Reads the terminal until done() holds; false when nothing more comes
  // for 30 s, or at the end of txmake.
  bool wait_until(const std::function<bool()>& done) {
    char buffer[4096];
    while (!done()) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0) return false;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  static size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
    return count;
  }

  // The builds between wait n-1 and wait n (1: before the first wait): the
  // one the wait's change began (or the first), and one for every line that
  // says what changed while a build or the command ran.
  size_t builds_before_wait(size_t n) const {
    size_t from = 0;
    for (size_t i = 1; i < n; ++i) from = screen.find(watching, from) + watching.size();
    size_t to = screen.find(watching, from);
    return 1 + rebuilds(screen.substr(from, to - from));
  }

  // The lines "txmake: ... changed during the build" and "txmake: ...
  // changed while COMMAND ran" in text.
  static size_t rebuilds(const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("txmake: "); at != std::string::npos; at = text.find("txmake: ", at + 1)) {
      std::string line = text.substr(at, text.find('\n', at) - at);
      if (line.ends_with(" during the build") || (line.find(" while ") != std::string::npos && line.ends_with(" ran"))) {
        ++count;
      }
    }
    return count;
  }

  void type(const std::string& keys) const { EXPECT_EQ(write(master, keys.data(), keys.size()), (ssize_t)keys.size()); }

  // Ctrl-C, then txmake's exit status.
  int interrupt() {
    type("\x03");
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status;
  }

  std::string calls() const { return box.calls(); }
};

// What a tool writes into the fifo `started` once it has begun; empty after
// 30 s without it.
std::string wait_until_begun(const Watch& watch) {
  int fd = open((watch.box.root / "started").c_str(), O_RDONLY | O_NONBLOCK);
  std::string text;
  char buffer[64];
  for (int tries = 0; fd >= 0 && tries < 3000 && text.find('\n') == std::string::npos; ++tries) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10) > 0) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
  }
  if (fd >= 0) close(fd);
  return text;
}

// Lets the waiting tool go on, once it reads the fifo `go`.
bool let_go(const Watch& watch) {
  for (int tries = 0; tries < 3000; ++tries) {
    int fd = open((watch.box.root / "go").c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      bool written = write(fd, "go\n", 3) == 3;
      close(fd);
      return written;
    }
    usleep(10000);  // no reader yet
  }
  return false;
}

// The file saved with a line more, its time set to the fixed base plus
// seconds, as an editor's save would give it (later than any object of the
// base's times). The bytes change too: a save that changes nothing builds
// nothing (the build record knows the contents).
void date(const fs::path& path, int seconds) {
  std::ofstream(path, std::ios::app) << "\n";
  fs::last_write_time(path, fixed_base() + std::chrono::seconds(seconds));
}

const std::string project = "[compile]\na.c\nb.c\n";

// The project, with both sources empty.
void lay_out(Watch& watch) {
  watch.box.write("p.mak", project);
  watch.box.write("a.c", "");
  watch.box.write("b.c", "");
}

struct Row {
  const char* name;
  std::string makefile;
  std::vector<std::pair<std::string, std::string>> more_files;
  std::function<void(const fs::path& work)> change;
  std::string calls_after;  // what the second build compiled
};

// Each row: a first build, a change once txmake waits, exactly one build for
// it (the calls given), and Ctrl-C in the wait: exit 130.
TEST(Watch, EachKindOfChangeGivesOneBuild) {
  Row rows[] = {
      {"a source written in place", project, {},
       [](const fs::path& w) { std::ofstream(w / "a.c") << "int a2;\n"; date(w / "a.c", 100); }, "txcc a.c\n"},
      {"a source renamed over, as vim saves", project, {},
       [](const fs::path& w) {
         std::ofstream(w / ".a.c.swp") << "int a3;\n";
         date(w / ".a.c.swp", 100);
         fs::rename(w / ".a.c.swp", w / "a.c");
       },
       "txcc a.c\n"},
      {"a source deleted and made again", project, {},
       [](const fs::path& w) { fs::remove(w / "b.c"); std::ofstream(w / "b.c") << "int b4;\n"; date(w / "b.c", 100); },
       "txcc b.c\n"},
      {"a header named in a dependency file", project, {{"a.d", "a.o: a.c inc/board.h\n"}, {"inc/board.h", ""}},
       [](const fs::path& w) { date(w / "inc/board.h", 100); }, "txcc a.c\n"},
      {"the makefile", project, {{"c.c", ""}},
       [](const fs::path& w) { std::ofstream(w / "p.mak", std::ios::app) << "c.c\n"; }, "txcc c.c\n"},
      {"a makefile created where none was found", "", {},
       [](const fs::path& w) { std::ofstream(w / "p.mak") << "[compile]\na.c\n"; }, "txcc a.c\n"},
      {"a listed source created", "[compile]\na.c\nb.c\nsrc/new.c\n", {},
       [](const fs::path& w) {
         fs::create_directory(w / "src");
         std::ofstream(w / "src/new.c") << "int n;\n";
       },
       "txcc src/new.c\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Watch watch;
    if (!row.makefile.empty()) watch.box.write("p.mak", row.makefile);
    watch.box.write("a.c", "int a;\n");
    watch.box.write("b.c", "int b;\n");
    for (const auto& [path, text] : row.more_files) watch.box.write(path, text);
    watch.start({"--watch", "-c", "p"});
    ASSERT_TRUE(watch.wait_for(watching)) << watch.screen;
    std::string first = watch.calls();
    row.change(watch.box.work);
    ASSERT_TRUE(watch.wait_for(watching, 2)) << watch.screen;
    EXPECT_EQ(watch.calls().substr(first.size()), row.calls_after) << watch.screen;
    EXPECT_EQ(watch.builds_before_wait(1), 1u) << watch.screen;
    EXPECT_EQ(watch.builds_before_wait(2), 1u) << watch.screen;
    EXPECT_EQ(watch.interrupt(), 130) << watch.screen;
  }
}

// An unknown option is warned of once, by the first build, not again by
// each build after it.
TEST(Watch, AnUnknownOptionIsWarnedOfOnce) {
  Watch watch;
  watch.box.write("p.mak", project);
  watch.box.write("a.c", "int a;\n");
  watch.box.write("b.c", "int b;\n");
  watch.start({"--watch", "-c", "--explian", "p"});
  ASSERT_TRUE(watch.wait_for(watching)) << watch.screen;
  std::ofstream(watch.box.work / "a.c") << "int a2;\n";
  date(watch.box.work / "a.c", 100);
  ASSERT_TRUE(watch.wait_for(watching, 2)) << watch.screen;
  const std::string warning = "txmake: warning: unknown option --explian ignored; did you mean --explain?";
  size_t first = watch.screen.find(warning);
  ASSERT_NE(first, std::string::npos) << watch.screen;
  EXPECT_EQ(watch.screen.find(warning, first + 1), std::string::npos) << watch.screen;
  EXPECT_EQ(watch.interrupt(), 130) << watch.screen;
}

// The first build writes objects, logs, an error file and the link output
// beside the sources; none of them wakes txmake, and the line says what was
// watched. A burst of 50 changes is one build, and the line names what
// changed.
TEST(Watch, ABurstIsOneBuildAndWhatTxmakeWritesWakesNothing) {
  Watch watch;
  watch.box.write("p.mak", "[compile]\na.c\nb.c\n[link]\na.o b.o\n[output]\nprog\n");
  watch.box.write("a.c", "");
  watch.box.write("b.c", "");
  std::ofstream(watch.box.bin / "txlink") << "#!/bin/sh\necho linked > prog\necho txlink >> \"$CALLS\"\n";
  fs::permissions(watch.box.bin / "txlink", fs::perms::owner_all);
  watch.start({"--watch", "p.mak"});
  ASSERT_TRUE(watch.wait_for(watching)) << watch.screen;
  EXPECT_NE(watch.screen.find("txmake: watching 3 files in 1 folder, Ctrl-C ends"), std::string::npos) << watch.screen;
  EXPECT_EQ(watch.calls(), "txcc a.c\ntxcc b.c\ntxlink\n");
  for (int i = 1; i <= 50; ++i) date(watch.box.work / (i % 2 ? "a.c" : "b.c"), 100 + i);
  ASSERT_TRUE(watch.wait_for(watching, 2)) << watch.screen;
  EXPECT_EQ(watch.builds_before_wait(1), 1u) << watch.screen;
  EXPECT_EQ(watch.builds_before_wait(2), 1u) << watch.screen;
  EXPECT_NE(watch.screen.find("Ctrl-C ends: a.c and 1 more changed\n"), std::string::npos) << watch.screen;
  EXPECT_EQ(watch.calls(), "txcc a.c\ntxcc b.c\ntxlink\ntxcc a.c\ntxcc b.c\ntxlink\n");
  EXPECT_EQ(watch.interrupt(), 130);
}

// Two changes while a tool runs: when the build ends, exactly one more.
TEST(Watch, ChangesDuringABuildGiveExactlyOneMoreBuild) {
  Watch watch;
  lay_out(watch);
  watch.start({"--watch", "-c", "p"}, {"BLOCK_ON=a.c"});
  ASSERT_EQ(wait_until_begun(watch), "begun\n");
  date(watch.box.work / "b.c", 100);
  date(watch.box.work / "a.c", 100);
  ASSERT_TRUE(let_go(watch));
  ASSERT_TRUE(watch.wait_for(watching)) << watch.screen;
  EXPECT_EQ(watch.builds_before_wait(1), 2u) << watch.screen;
  EXPECT_NE(watch.screen.find("changed during the build\n"), std::string::npos) << watch.screen;
  // b.c changed before its run was decided: nothing more to do for it. a.c
  // changed while its own run went on, so its object may hold the old text;
  // its build record, which holds the time a.c had before the run, says so,
  // and the second build compiles a.c again.
  EXPECT_EQ(watch.calls(), "txcc a.c\ntxcc b.c\ntxcc a.c\n");
  EXPECT_EQ(watch.interrupt(), 130);
}

// A change while the command after "--" ran is said as such, after one
// during the build if there was one; one more build follows.
TEST(Watch, AChangeWhileTheCommandRanIsSaidSo) {
  struct Case {
    const char* what;
    bool change_during_the_build;
    std::string said;
  } cases[] = {
      {"while the command ran", false, "\ntxmake: a.c changed while sh ran\n"},
      {"during the build and while the command ran", true,
       "\ntxmake: b.c changed during the build, a.c while sh ran\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watch watch;
    lay_out(watch);
    watch.start({"--watch", "-c", "p", "--", "sh", "-c",
                 "[ -e \"$ROOT/once\" ] || { : > \"$ROOT/once\"; echo >> a.c; touch -d @1000000000 a.c; }"},
                {c.change_during_the_build ? "BLOCK_ON=a.c" : "BLOCK_ON="});
    if (c.change_during_the_build) {
      ASSERT_EQ(wait_until_begun(watch), "begun\n");
      date(watch.box.work / "b.c", 100);
      ASSERT_TRUE(let_go(watch));
    }
    ASSERT_TRUE(watch.wait_for(watching)) << watch.screen;
    EXPECT_NE(watch.screen.find(c.said), std::string::npos) << watch.screen;
    EXPECT_EQ(watch.builds_before_wait(1), 2u) << watch.screen;
    EXPECT_EQ(watch.calls(), "txcc a.c\ntxcc b.c\ntxcc a.c\n");
    EXPECT_EQ(watch.interrupt(), 130);
  }
}

// The native example with its makefile renamed stats.mak, so that its link
// output stats is the first name the makefile lookup tries, built with the
// host toolchain. Neither what the build writes (stats, its map, the
// objects) nor the command after "--" writing the program again wakes the watch:
// one build, a wait; a source saved, one build, a wait. A makefile written
// as stats is read in place of stats.mak: one build of it. The banner is
// printed once.
TEST(Watch, WhatTheBuildWritesWakesNothingWhateverItsName) {
  NEED("cc");
  struct Case {
    const char* what;
    std::vector<std::string> command;
  } cases[] = {
      {"no command", {}},
      {"a command that writes the output again", {"--", "sh", "-c", "[ -x stats ] || exit 0; cp stats stats.new && mv stats.new stats"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Watch watch(Tools::host);
    watch.box.copy_in(NATIVE_EXAMPLE_DIR);
    fs::rename(watch.box.work / "native.mak", watch.box.work / "stats.mak");
    std::vector<std::string> args = {"--watch", "-d", "stats"};
    args.insert(args.end(), c.command.begin(), c.command.end());
    watch.start(args);
    // Either txmake waits, or it builds again.
    auto settled_or_again = [&](size_t waits) {
      return watch.wait_until([&] {
        return Watch::occurrences(watch.screen, watching) >= waits || Watch::rebuilds(watch.screen) > 0;
      });
    };
    ASSERT_TRUE(settled_or_again(1)) << watch.screen;
    ASSERT_EQ(Watch::rebuilds(watch.screen), 0u) << watch.screen;
    EXPECT_EQ(Watch::occurrences(watch.screen, "link: stats\n"), 1u) << watch.screen;
    date(watch.box.work / "src/main.c", 100);
    ASSERT_TRUE(settled_or_again(2)) << watch.screen;
    ASSERT_EQ(Watch::rebuilds(watch.screen), 0u) << watch.screen;
    EXPECT_NE(watch.screen.find("Ctrl-C ends: src/main.c changed\n"), std::string::npos) << watch.screen;
    EXPECT_EQ(Watch::occurrences(watch.screen, "compile: src/main.c\n"), 2u) << watch.screen;
    EXPECT_EQ(Watch::occurrences(watch.screen, "link: stats\n"), 2u) << watch.screen;
    std::ofstream(watch.box.work / "stats.new") << "[compile]\nsrc/new.c\n";
    fs::rename(watch.box.work / "stats.new", watch.box.work / "stats");
    ASSERT_TRUE(settled_or_again(3)) << watch.screen;
    EXPECT_EQ(Watch::rebuilds(watch.screen), 0u) << watch.screen;
    EXPECT_NE(watch.screen.find("Ctrl-C ends: stats changed\ncompile: file src/new.c not found\n"), std::string::npos)
        << watch.screen;
    EXPECT_EQ(Watch::occurrences(watch.screen, "txmake Tarvex Maker"), 1u) << watch.screen;
    EXPECT_EQ(watch.interrupt(), 130) << watch.screen;
  }
}

// The builds of the watch have the colour of a run without --watch: the
// tools asked for colour (CLICOLOR_FORCE) have their escapes cleaned out of
// the log the shell writes, as a run alone leaves it; on a terminal that
// takes colour, what a tool says on standard error under -j keeps them.
TEST(Watch, TheBuildsHaveTheColourOfARunWithoutIt) {
  const char* coloured = "#!/bin/sh\nfor a; do src=$a; done\nprintf '\\033[31mred\\033[0m %s\\n' \"$src\" | tee /dev/stderr\n"
                         "echo object > \"${src%%.*}.o\"\n";
  struct Case {
    const char* what;
    std::vector<std::string> args, env;
  } cases[] = {
      {"the log, serial", {"-c", "p"}, {"CLICOLOR_FORCE=1"}},
      {"the screen, -j2", {"-j2", "-c", "p"}, {"TERM=xterm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox alone;
    alone.write("p.mak", project);
    alone.write("a.c", "");
    alone.write("b.c", "");
    std::ofstream(alone.bin / "txcc") << coloured;
    fs::permissions(alone.bin / "txcc", fs::perms::owner_all);
    std::vector<std::pair<std::string, std::string>> env;
    for (const std::string& e : c.env) env.emplace_back(e.substr(0, e.find('=')), e.substr(e.find('=') + 1));
    RunResult run = run_txmake_in(alone, c.args, env);
    ASSERT_EQ(run.status, 0) << run.err;

    Watch watch;
    lay_out(watch);
    std::ofstream(watch.box.bin / "txcc") << coloured;
    std::vector<std::string> args = {"--watch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    watch.start(args, c.env);
    ASSERT_TRUE(watch.wait_for(watching)) << watch.screen;
    // Under -j2 the two compiles end in either order.
    EXPECT_EQ(sorted_lines(read_file(watch.box.work / "txmakecomp.log")),
              sorted_lines(read_file(alone.work / "txmakecomp.log")));
    if (c.args[0] == std::string("-j2")) {
      EXPECT_NE(watch.screen.find("\033[31mred\033[0m a.c"), std::string::npos) << watch.screen;
    } else {
      EXPECT_EQ(read_file(watch.box.work / "txmakecomp.log").find('\033'), std::string::npos);
    }
    EXPECT_EQ(watch.interrupt(), 130);
  }
}

// Ctrl-C while a tool runs: the tool is ended, txmake exits 130 at once and
// builds nothing more.
TEST(Watch, CtrlCDuringABuildEndsTheToolAndTheLoop) {
  Watch watch;
  lay_out(watch);
  watch.start({"--watch", "-c", "p"}, {"BLOCK_ON=a.c"});
  ASSERT_EQ(wait_until_begun(watch), "begun\n");
  std::vector<ProcessId> tools = watch.box.waiting_processes();
  ASSERT_EQ(tools.size(), 1u);
  // On the screen before the key: a terminal's Ctrl-C throws away what it
  // has not shown yet.
  ASSERT_TRUE(watch.wait_for("txmake Tarvex Maker")) << watch.screen;
  EXPECT_EQ(watch.interrupt(), 130) << watch.screen;
  EXPECT_TRUE(processes_gone(tools));
  watch.wait_for("\x01");  // to its end
  EXPECT_EQ(Watch::occurrences(watch.screen, "txmake Tarvex Maker"), 1u) << watch.screen;
  EXPECT_EQ(watch.screen.find(watching), std::string::npos) << watch.screen;
  EXPECT_EQ(watch.calls(), "txcc a.c\n");
}

// The command after "--" runs after each build that succeeds, on the
// terminal; not after one that fails. What it writes elsewhere wakes
// nothing.
TEST(Watch, TheCommandRunsAfterEachBuildThatSucceeds) {
  Watch watch;
  lay_out(watch);
  watch.start({"--watch", "-c", "p", "--", "sh", "-c", "echo ran >> ran; echo command on the terminal"});
  ASSERT_TRUE(watch.wait_for(watching)) << watch.screen;
  EXPECT_NE(watch.screen.find("command on the terminal"), std::string::npos) << watch.screen;
  EXPECT_EQ(read_file(watch.box.work / "ran"), "ran\n");
  // A compiler that fails: no command.
  std::ofstream(watch.box.bin / "txcc") << "#!/bin/sh\nexit 1\n";
  date(watch.box.work / "a.c", 100);
  ASSERT_TRUE(watch.wait_for(watching, 2)) << watch.screen;
  EXPECT_EQ(read_file(watch.box.work / "ran"), "ran\n");
  EXPECT_EQ(watch.builds_before_wait(2), 1u) << watch.screen;
  EXPECT_EQ(watch.interrupt(), 130);
}

void lay_out_fresh(const Sandbox& box, int a_time) {
  std::ofstream(box.bin / "txcc") << compiler;
  fs::permissions(box.bin / "txcc", fs::perms::owner_all);
  box.write("p.mak", project);
  box.write("a.c", "", a_time);
  box.write("a.o", "", 10);
  box.write("b.c", "", 0);
  box.write("b.o", "", 10);
}

// Starts txmake --watch -d -c p in box.work, its standard output into the
// pipe out and its standard error into err.
pid_t start_watch(const Sandbox& box, int out, int err) {
  std::string path = "PATH=" + box.bin.string() + ":/usr/bin:/bin";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(err, 2);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    if (chdir(box.work.c_str()) != 0) _exit(125);
    alarm(120);
    foreground_signals();
    const char* argv[] = {"txmake", "--watch", "-d", "-c", "p", nullptr};
    const char* envp[] = {path.c_str(), "CALLS=/dev/null", "TERM=dumb", nullptr};
    execve(TXMAKE_BINARY, const_cast<char**>(argv), const_cast<char**>(envp));
    _exit(126);
  }
  return pid;
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  return text;
}

int exit_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Standard output is the banner once, then each build's own, byte for byte:
// the line between builds goes to standard error, here a terminal.
TEST(Watch, StandardOutputIsEachBuildsOwn) {
  Sandbox fresh, changed;
  lay_out_fresh(fresh, 0);
  lay_out_fresh(changed, 100);
  std::string expected = run_txmake_in(fresh, {"-d", "-c", "p"}, {{"CALLS", "/dev/null"}}).out +
                         run_txmake_in(changed, {"-d", "-c", "p"}, {{"CALLS", "/dev/null"}}).out.substr(banner.size());
  ASSERT_NE(expected.find("a.c"), std::string::npos) << expected;

  Watch watch;
  lay_out_fresh(watch.box, 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  winsize size = {};
  size.ws_col = 200;
  termios modes = {};
  cfmakeraw(&modes);
  int slave = -1;
  ASSERT_EQ(openpty(&watch.master, &slave, nullptr, &modes, &size), 0);
  watch.pid = start_watch(watch.box, out[1], slave);
  close(out[1]);
  close(slave);
  ASSERT_TRUE(watch.wait_for(watching)) << watch.screen;
  date(watch.box.work / "a.c", 100);
  ASSERT_TRUE(watch.wait_for(watching, 2)) << watch.screen;
  kill(watch.pid, SIGINT);
  watch.status = exit_status(watch.pid);
  EXPECT_EQ(watch.status, 130);
  EXPECT_EQ(read_all(out[0]), expected);
  close(out[0]);
}

// Whether process pid holds an inotify descriptor with a watch: txmake has
// ended its first build and watches. Waits up to 30 s.
bool watches(pid_t pid) {
  for (int tries = 0; tries < 3000; ++tries) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
      if (read_file(entry.path()).find("inotify wd:") != std::string::npos) return true;
    }
    usleep(10000);
  }
  return false;
}

// Without a terminal there is no line between builds, and SIGINT in the
// wait ends txmake with 130 and no word.
TEST(Watch, NoLineWithoutATerminal) {
  Sandbox box;
  lay_out_fresh(box, 0);
  std::string expected = run_txmake_in(box, {"-d", "-c", "p"}, {{"CALLS", "/dev/null"}}).out;
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = start_watch(box, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  EXPECT_TRUE(watches(pid));
  kill(pid, SIGINT);
  EXPECT_EQ(exit_status(pid), 130);
  EXPECT_EQ(read_all(out[0]), expected);
  EXPECT_EQ(read_all(err[0]), "");
  close(out[0]);
  close(err[0]);
}

// SIGTERM to txmake alone while the command runs: the command is ended
// too, and txmake exits 143.
TEST(Watch, SigtermDuringTheCommandEndsItAndTheWatch) {
  Watch watch;
  lay_out(watch);
  watch.start({"--watch", "-c", "p", "--", "sh", "-c",
               "cut -d\" \" -f1,22 /proc/$$/stat >> \"$ROOT/calls.pids\"; echo begun > \"$ROOT/started\"; "
               "exec sleep 300"});  // longer than the alarm that ends a txmake that waits for it
  ASSERT_EQ(wait_until_begun(watch), "begun\n");
  std::vector<ProcessId> command = watch.box.waiting_processes();
  ASSERT_EQ(command.size(), 1u);
  kill(watch.pid, SIGTERM);
  int status = 0;
  waitpid(watch.pid, &status, 0);
  watch.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  EXPECT_EQ(watch.status, 143);
  EXPECT_TRUE(processes_gone(command));
}

// A reader of standard output that goes away ends the watch at the next
// build, with status 1 and the word on standard error, instead of building
// for no one.
TEST(Watch, AReaderThatGoesAwayEndsTheWatch) {
  Sandbox box;
  lay_out_fresh(box, 0);
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = start_watch(box, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  ASSERT_TRUE(watches(pid));
  close(out[0]);
  date(box.work / "a.c", 100);
  EXPECT_EQ(exit_status(pid), 1);
  EXPECT_EQ(read_all(err[0]), "txmake: standard output could not be written\n");
  close(err[0]);
}

// Standard output that cannot be written from the start (the banner is
// lost): the first build runs as a run without --watch would, and the
// watch ends with status 1 and the word on standard error.
TEST(Watch, StandardOutputLostAtTheStartEndsTheWatchAfterOneBuild) {
  Sandbox box;
  lay_out_fresh(box, 100);
  RunResult result = run_txmake_in(box, {"--watch", "-c", "p"}, {{"CALLS", (box.root / "calls").string()}}, StdoutMode::full);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "txmake: standard output could not be written\n");
  EXPECT_EQ(box.calls(), "txcc a.c\n");
}

// Ctrl-Z in the wait stops txmake; a change made while it is stopped is
// built once fg has continued it. Ctrl-Z while the command after "--" runs
// stops the command with txmake, and fg continues both.
TEST(Watch, CtrlZStopsTheWatchAndFgGoesOn) {
  Watch watch;
  lay_out(watch);
  watch.start_under_shell({"--watch", "-c", "p", "--", "sh", "-c",
                           "[ -e \"$ROOT/once\" ] && exit 0; : > \"$ROOT/once\"; echo begun > \"$ROOT/started\"; "
                           "read x < \"$ROOT/go\"; echo command ended"});
  ASSERT_EQ(wait_until_begun(watch), "begun\n");
  watch.type("\x1a");
  ASSERT_EQ(watch.report(), 'S');
  ASSERT_EQ(write(watch.shell.commands, "C", 1), 1);
  ASSERT_TRUE(let_go(watch));
  ASSERT_TRUE(watch.wait_for("command ended")) << watch.screen;
  ASSERT_TRUE(watch.wait_for(watching)) << watch.screen;
  watch.type("\x1a");
  ASSERT_EQ(watch.report(), 'S');
  date(watch.box.work / "a.c", 100);
  ASSERT_EQ(write(watch.shell.commands, "C", 1), 1);
  ASSERT_TRUE(watch.wait_for(watching, 2)) << watch.screen;
  EXPECT_EQ(watch.builds_before_wait(2), 1u) << watch.screen;
  EXPECT_EQ(watch.calls(), "txcc a.c\ntxcc b.c\ntxcc a.c\n");
  watch.type("\x03");
  EXPECT_EQ(watch.report(), 'E');
  EXPECT_EQ(watch.status, 130);
}

}  // namespace
