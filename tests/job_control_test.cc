// txmake under a job-control shell on a pseudo-terminal: a tool that asks on
// the terminal, Ctrl-C and Ctrl-Z at its prompt, a tool of the parallel mode
// that wants the terminal, and a kill of txmake's whole process group. After
// each, no tool process is left running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "job_shell.h"
#include "sandbox.h"
#include "test_files.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Session {
  int master = -1;
  JobShell shell;
  std::string screen;

  ~Session() {
    shell.stop();
    if (master >= 0) close(master);
  }

  // Reads the terminal until it shows `text`; false after 20 s.
  bool wait_for_screen(const std::string& text) {
    char buffer[4096];
    while (screen.find(text) == std::string::npos) {
      pollfd p = {master, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  void type(const std::string& keys) const { EXPECT_EQ(write(master, keys.data(), keys.size()), (ssize_t)keys.size()); }

  // The shell's next report; 0 after 20 s.
  char report() {
    int c = next_byte(shell.reports, 20000);
    return c < 0 ? 0 : static_cast<char>(c);
  }

  int exit_status() { return report() == 'E' ? status_after_end() : -1; }

  // The exit status that follows an 'E' report.
  int status_after_end() { return next_byte(shell.reports, 20000); }
};

// Starts txmake on a new pseudo-terminal as a job of the little shell, in the
// foreground unless told otherwise, as an interactive shell does.
void start(Session& s, const Sandbox& box, const std::vector<std::string>& args, const Env& env = {},
           bool foreground = true) {
  termios modes = {};
  cfmakeraw(&modes);
  modes.c_lflag |= ISIG | ICANON;  // Ctrl-C, Ctrl-Z and lines, no echo
  modes.c_cc[VINTR] = 3;
  modes.c_cc[VQUIT] = 28;
  modes.c_cc[VSUSP] = 26;
  modes.c_cc[VEOF] = 4;
  modes.c_cc[VMIN] = 1;
  winsize size = {};
  size.ws_col = 80;
  size.ws_row = 24;
  int slave = -1;
  ASSERT_EQ(openpty(&s.master, &slave, nullptr, &modes, &size), 0);
  Job job;
  job.folder = box.work;
  job.args = args;
  job.env = {"PATH=" + box.bin.string() + ":/usr/bin:/bin", "STANDIN_CALLS=" + (box.root / "calls").string(),
             "TERM=dumb"};
  for (auto& [name, value] : env) job.env.push_back(name + "=" + value);
  job.foreground = foreground;
  job.alarm_seconds = 60;
  start_job_shell(s.shell, s.master, slave, job);
}

std::string process_state(const ProcessId& process) {
  std::string stat = read_file("/proc/" + std::to_string(process.pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? "" : stat.substr(paren + 2, 1);
}

// The state of the process once it is `wanted`, or the last one seen after
// 10 s: a signal sent to a group reaches each of its processes in its time.
std::string state_once(const ProcessId& process, const std::string& wanted) {
  std::string state;
  for (int tries = 0; tries < 1000 && (state = process_state(process)) != wanted; ++tries) usleep(10000);
  return state;
}

// Waits until a stand-in has noted its pid.
std::vector<ProcessId> tool_processes(const Sandbox& box, size_t count) {
  for (int tries = 0; tries < 2000; ++tries) {
    std::vector<ProcessId> noted = box.waiting_processes();
    if (noted.size() >= count) return noted;
    usleep(10000);
  }
  return {};
}

const std::string project = "[compile]\na.c\n";

// Starts `txmake -c p` in the foreground, its one tool asking on the
// terminal; true once the prompt shows.
bool start_at_prompt(Session& s, Sandbox& box) {
  box.write("p.m", project);
  box.write("a.c", "");
  start(s, box, {"-c", "p"}, {{"STANDIN_PROMPT", "txcc:a.c"}});
  return s.wait_for_screen("Password: ");
}

TEST(JobControl, SerialToolAsksOnTheTerminalAndGetsTheAnswer) {
  Sandbox box;
  Session s;
  ASSERT_TRUE(start_at_prompt(s, box)) << s.screen;
  s.type("secret\n");
  EXPECT_EQ(s.exit_status(), 0) << s.screen;
  EXPECT_EQ(read_file(box.root / "calls.answer"), "txcc:a.c: secret\n");
  EXPECT_EQ(box.calls(), "txcc a.c > txmakecomp.log\n");
}

TEST(JobControl, CtrlCAtTheToolsPromptEndsTheBuild) {
  for (const char* jobs : {"-j1", ""}) {
    Sandbox box;
    box.write("p.m", project + "[link]\na.o\n");
    box.write("a.c", "");
    Session s;
    std::vector<std::string> args = {"p"};
    if (*jobs) args.insert(args.begin(), jobs);
    start(s, box, args, {{"STANDIN_PROMPT", "txcc:a.c"}});
    ASSERT_TRUE(s.wait_for_screen("Password: ")) << s.screen;
    std::vector<ProcessId> tools = tool_processes(box, 1);
    s.type("\x03");
    EXPECT_EQ(s.exit_status(), 130) << s.screen;
    EXPECT_TRUE(processes_gone(tools));
    EXPECT_EQ(box.calls(), "txcc a.c > txmakecomp.log\n") << "no link after the interrupt";
  }
}

// Ctrl-C during a serial compile reaches the tool alone, which has the
// terminal; its shell killed by SIGINT is an interrupt, said once as one:
// no compile failure is reported. The same for the link. (Ctrl-C comes at
// the tool's prompt: a shell whose child exits normally just as SIGINT
// arrives takes it as handled and goes on.)
TEST(JobControl, CtrlCDuringASerialRunIsReportedOnceAsAnInterrupt) {
  struct Case {
    const char* args;
    const char* asks;
  } cases[] = {{"-c", "txcc:a.c"}, {"-l", "txlink"}};
  for (const Case& c : cases) {
    Sandbox box;
    box.write("p.m", project + "[link]\na.o\n");
    box.write("a.c", "");
    Session s;
    start(s, box, {c.args, "p"}, {{"STANDIN_PROMPT", c.asks}});
    ASSERT_TRUE(s.wait_for_screen("Password: ")) << s.screen;
    std::vector<ProcessId> tools = tool_processes(box, 1);
    s.type("\x03");
    EXPECT_EQ(s.exit_status(), 130) << c.args << "\n" << s.screen;
    EXPECT_TRUE(s.wait_for_screen("txmake: the build was interrupted by SIGINT\n")) << s.screen;
    EXPECT_EQ(s.screen.find("ERROR"), std::string::npos) << c.args << "\n" << s.screen;
    EXPECT_TRUE(processes_gone(tools));
  }
}

// A serial tool that stops for the terminal when it already has it (it
// asked before txmake had handed the terminal over) is only continued:
// txmake, in the background of its own tool, must not stop for it.
TEST(JobControl, SerialToolThatStopsWhileItHasTheTerminalGoesOn) {
  for (const char* sig : {"TTIN", "TTOU"}) {
    Sandbox box;
    box.write("p.m", project);
    box.write("a.c", "");
    Session s;
    start(s, box, {"-c", "p"}, {{"STANDIN_SIGNAL", std::string("txcc:a.c=TOOL-") + sig}});
    EXPECT_EQ(s.exit_status(), 0) << sig << "\n" << s.screen;
    EXPECT_EQ(box.calls(), "txcc a.c > txmakecomp.log\n");
  }
}

// Ctrl-Z stops txmake and its tool; fg continues both, and the tool has the
// terminal again.
TEST(JobControl, CtrlZStopsTxmakeAndItsToolAndFgResumesBoth) {
  Sandbox box;
  Session s;
  ASSERT_TRUE(start_at_prompt(s, box)) << s.screen;
  std::vector<ProcessId> tools = tool_processes(box, 1);
  ASSERT_EQ(tools.size(), 1u);
  s.type("\x1a");
  ASSERT_EQ(s.report(), 'S') << "txmake stops";
  EXPECT_EQ(state_once(tools[0], "T"), "T") << "and so does its tool";
  EXPECT_EQ(write(s.shell.commands, "C", 1), 1);  // fg
  usleep(100000);
  s.type("later\n");
  EXPECT_EQ(s.exit_status(), 0) << s.screen;
  EXPECT_EQ(read_file(box.root / "calls.answer"), "txcc:a.c: later\n");
}

long long now_ns() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// Ctrl-Z again and again while a -j8 build starts quick tools: each stop
// catches every tool, also one whose start was under way. Each tool notes
// when it began; none may begin while txmake is stopped (after its stop has
// had time to land), and fg lets the build end as if nothing had happened.
TEST(JobControl, CtrlZInAParallelBuildStopsEveryToolWhateverItsStart) {
  Sandbox box;
  std::string project = "[compile]\n";
  const int sources = 400;
  for (int i = 0; i < sources; ++i) {
    std::string name = "s" + std::to_string(i) + ".c";
    project += name + "\n";
    box.write(name, "");
  }
  box.write("p.m", project);
  {
    std::ofstream tool(box.bin / "txcc");
    tool << "#!/bin/sh\ndate +%s%N >> \"$STANDIN_CALLS.starts\"\nbase=${1%%.*}\necho obj > \"$base.o\"\n";
  }
  Session s;
  start(s, box, {"-c", "-j8", "p"});
  std::vector<std::pair<long long, long long>> stopped;
  int status = -1;
  for (int round = 0; round < 5 && status < 0; ++round) {
    usleep(20000 + 13000 * round);
    s.type("\x1a");
    char report = s.report();
    if (report == 'E') {  // the build was done
      status = s.status_after_end();
      break;
    }
    ASSERT_EQ(report, 'S') << s.screen;
    usleep(100000);  // the tools' stops land
    long long from = now_ns();
    usleep(200000);
    long long to = now_ns();
    stopped.push_back({from, to});
    ASSERT_EQ(write(s.shell.commands, "C", 1), 1);
  }
  if (status < 0) status = s.exit_status();
  EXPECT_EQ(status, 0) << s.screen;
  ASSERT_FALSE(stopped.empty()) << "the build ended before the first Ctrl-Z";
  std::istringstream starts(read_file(box.root / "calls.starts"));
  int count = 0;
  for (long long at; starts >> at; ++count) {
    for (auto [from, to] : stopped) EXPECT_FALSE(at > from && at < to) << "a tool began while txmake was stopped";
  }
  EXPECT_EQ(count, sources);
  for (int i = 0; i < sources; i += 37) EXPECT_TRUE(std::filesystem::exists(box.work / ("s" + std::to_string(i) + ".o")));
}

// Started in the background, txmake stops with a serial tool that wants the
// terminal; fg gives it the terminal, bg ends the tool instead of letting it
// stop again for good.
TEST(JobControl, SerialToolOfABackgroundBuildWaitsForFg) {
  for (char command : {'C', 'B'}) {
    Sandbox box;
    box.write("p.m", project);
    box.write("a.c", "");
    Session s;
    start(s, box, {"-c", "p"}, {{"STANDIN_PROMPT", "txcc:a.c"}}, false);
    ASSERT_EQ(s.report(), 'S') << "txmake stops with its tool";
    std::vector<ProcessId> tools = tool_processes(box, 1);
    EXPECT_EQ(write(s.shell.commands, &command, 1), 1);
    if (command == 'C') {
      ASSERT_TRUE(s.wait_for_screen("Password: ")) << s.screen;
      s.type("late\n");
      EXPECT_EQ(s.exit_status(), 0) << s.screen;
      EXPECT_EQ(read_file(box.root / "calls.answer"), "txcc:a.c: late\n");
    } else {
      EXPECT_EQ(s.exit_status(), 1) << s.screen;
      EXPECT_TRUE(s.wait_for_screen("txmake did not have the terminal to give it")) << s.screen;
      EXPECT_TRUE(processes_gone(tools));
    }
  }
}

// No tool of the parallel mode has the terminal: one that stops for it is
// ended and fails, with a word on how to give it the terminal.
TEST(JobControl, ParallelToolThatWantsTheTerminalFailsAtOnce) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\nb.c\n");
  box.write("a.c", "");
  box.write("b.c", "");
  Session s;
  start(s, box, {"-c", "-j2", "p"}, {{"STANDIN_PROMPT", "txcc:a.c"}});
  EXPECT_EQ(s.exit_status(), 1) << s.screen;
  s.wait_for_screen("Please check errors");
  EXPECT_NE(s.screen.find("a.c: the tool stopped to use the terminal, and was ended; -j1 gives tools the terminal"),
            std::string::npos)
      << s.screen;
  EXPECT_FALSE(std::filesystem::exists(box.root / "calls.answer")) << "it never read the terminal";
  EXPECT_TRUE(processes_gone(box.waiting_processes()));
}

// SIGKILL for txmake's whole group, as timeout and CI runners send it: the
// tools, in groups of their own, end too.
TEST(JobControl, KillOfTheWholeGroupLeavesNoTool) {
  for (const char* jobs : {"-j1", "-j3"}) {
    Sandbox box;
    box.write("p.m", "[compile]\na.c\nb.c\nc.c\n");
    for (const char* name : {"a.c", "b.c", "c.c"}) box.write(name, "");
    Session s;
    start(s, box, {jobs, "p"}, {{"STANDIN_SIGNAL", "txcc:a.c=WAIT txcc:b.c=WAIT txcc:c.c=WAIT"}});
    size_t expected = std::string(jobs) == "-j1" ? 1 : 3;
    std::vector<ProcessId> tools = tool_processes(box, expected);
    ASSERT_EQ(tools.size(), expected) << jobs;
    kill(-s.shell.job, SIGKILL);
    EXPECT_EQ(s.exit_status(), 128 + SIGKILL);
    EXPECT_TRUE(processes_gone(tools)) << jobs << ": a tool outlived txmake";
  }
}

}  // namespace
