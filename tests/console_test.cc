// What txmake tells on its console, end to end: the order of its lines and
// the tools' output when both go to one file, the status line on a
// pseudo-terminal, the failed runs named on standard error, the makefile
// errors with their places.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "sandbox.h"
#include "test_files.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

const std::string compile_failed =
    "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n";

// Runs txmake in box.work with standard output and error on a new
// pseudo-terminal of 80 columns, to its end: what the terminal showed, and
// the exit status.
struct OnTerminal {
  std::string text;
  int status = -1;
};

OnTerminal run_on_terminal(const Sandbox& box, const std::vector<std::string>& args, const Env& env = {}) {
  OnTerminal result;
  winsize size = {};
  size.ws_col = 80;
  size.ws_row = 24;
  termios raw = {};
  cfmakeraw(&raw);  // the bytes as txmake wrote them
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, &raw, &size) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  std::vector<std::string> env_text = {"PATH=" + box.bin.string() + ":/usr/bin:/bin",
                                       "STANDIN_CALLS=" + (box.root / "calls").string(), "TERM=xterm"};
  for (const auto& [name, value] : env) {
    std::erase_if(env_text, [&](const std::string& e) { return e.starts_with(name + "="); });  // a given one wins
    env_text.push_back(name + "=" + value);
  }
  std::vector<std::string> argv_text = {"txmake"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    if (chdir(box.work.c_str()) != 0) _exit(125);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    alarm(60);
    execve(TXMAKE_BINARY, argv.data(), envp.data());
    _exit(126);
  }
  close(slave);
  char buffer[4096];
  while (true) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) {
      ADD_FAILURE() << "the terminal stayed silent for 30 s";
      break;
    }
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: every writer is gone
    result.text.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

const std::string failed_a =
    "p.m:2: error: a.c: txcc failed with exit status 1; standard output in txmakecomp.log, standard error above\n";
const std::string ignored_a =
    "p.m:2: warning: a.c: txcc failed with exit status 1, ignored (-i); standard output in txmakecomp.log, standard "
    "error above\n";

// Rows run with standard output and standard error into one file, as
// `txmake ... > out.log 2>&1` does: the file, byte for byte.
struct OneFileRow {
  const char* name;
  std::string makefile;
  std::vector<std::string> sources;
  std::vector<std::string> args;
  Env env;
  std::string file;  // after the banner
  int exit;
};

void PrintTo(const OneFileRow& row, std::ostream* os) { *os << row.name; }

class OneFile : public testing::TestWithParam<OneFileRow> {};

TEST_P(OneFile, Run) {
  const OneFileRow& row = GetParam();
  Sandbox box;
  box.write("p.m", row.makefile);
  for (const std::string& source : row.sources) box.write(source, "");
  Env env = row.env;
  env.push_back({"STANDIN_TRACK", "1"});
  RunResult result = run_txmake_in(box, row.args, env, StdoutMode::merged);
  EXPECT_EQ(result.out, banner + row.file);
  EXPECT_EQ(result.status, row.exit);
  EXPECT_EQ(box.calls().find("timed out"), std::string::npos) << box.calls();
}

// b.c starts with a.c and ends after it. a.c's failure stops new starts;
// b.c's output is written when it ends, and the phase's error after it.
INSTANTIATE_TEST_SUITE_P(
    Rows, OneFile,
    testing::Values(
        OneFileRow{"error_after_the_output_of_the_runs_still_going_on",
                   "[compile]\na.c\nb.c\nc.c\n",
                   {"a.c", "b.c", "c.c"},
                   {"-j2", "p"},
                   {{"STANDIN_GATHER", "txcc:a.c=2 txcc:b.c=2"},
                    {"STANDIN_AFTER", "txcc:b.c=a.c"},
                    {"STANDIN_STATUS", "txcc:a.c=1"},
                    {"STANDIN_STDERR", "txcc:a.c txcc:b.c"}},
                   "txcc diagnostics for a.c\n" + failed_a + "txcc diagnostics for b.c\n" + compile_failed,
                   1},
        // With -i the failure passes; the missing source comes up after
        // a.c has ended, and its line follows a.c's output.
        OneFileRow{"missing_source_after_the_output_of_the_run_that_ended",
                   "[compile]\na.c\nb.c\ngone.c\n",
                   {"a.c", "b.c"},
                   {"-i", "-j2", "p"},
                   {{"STANDIN_GATHER", "txcc:a.c=2 txcc:b.c=2"},
                    {"STANDIN_AFTER", "txcc:b.c=a.c"},
                    {"STANDIN_STATUS", "txcc:a.c=1"},
                    {"STANDIN_STDERR", "txcc:a.c"}},
                   "txcc diagnostics for a.c\n" + ignored_a +
                       "compile: file gone.c not found\ntxmake: 1 compile failed and was ignored\n",
                   0}),
    [](const testing::TestParamInfo<OneFileRow>& info) { return std::string(info.param.name); });

// On a terminal, a tool's output starts on a line of its own: the status
// line is erased before it, and drawn again under it.
TEST(ConsoleTerminal, StatusLineIsErasedBeforeAToolsOutputAndDrawnUnderIt) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\nb.c\n");
  box.write("a.c", "");
  box.write("b.c", "");
  OnTerminal run = run_on_terminal(box, {"-j2", "p"},
                                   {{"STANDIN_TRACK", "1"},
                                    {"STANDIN_GATHER", "txcc:a.c=2 txcc:b.c=2"},
                                    {"STANDIN_AFTER", "txcc:b.c=a.c"},
                                    {"STANDIN_STDERR", "txcc:a.c"}});
  EXPECT_EQ(run.status, 0) << run.text;
  const std::string diagnostic = "txcc diagnostics for a.c\n";
  size_t at = run.text.find(diagnostic);
  ASSERT_NE(at, std::string::npos) << run.text;
  EXPECT_TRUE(run.text.substr(0, at).ends_with("\r\x1b[K")) << "not on an erased line:\n" << run.text;
  const std::string redrawn = "\r[1/2] compile: b.c\x1b[K";
  EXPECT_EQ(run.text.substr(at + diagnostic.size(), redrawn.size()), redrawn) << run.text;
  EXPECT_TRUE(run.text.ends_with("\r\x1b[K")) << run.text;
}

// Makefile errors: standard output as ever, and on standard error each
// error's place in the form compilers write, once for each.
struct MakefileErrorRow {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  std::string out;  // after the banner
  std::string err;
};

void PrintTo(const MakefileErrorRow& row, std::ostream* os) { *os << row.name; }

class MakefileErrors : public testing::TestWithParam<MakefileErrorRow> {};

TEST_P(MakefileErrors, Run) {
  const MakefileErrorRow& row = GetParam();
  Sandbox box;
  for (const auto& [path, content] : row.files) box.write(path, content);
  RunResult result = run_txmake_in(box, row.args);
  EXPECT_EQ(result.out, banner + row.out);
  EXPECT_EQ(result.err, row.err);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(box.calls(), "") << "no phase runs";
}

const std::string long_line(300, 'x');

INSTANTIATE_TEST_SUITE_P(
    Rows, MakefileErrors,
    testing::Values(
        MakefileErrorRow{"block_name_typo_and_the_entries_under_it",
                         {{"lua.mak", "; lua\n[complie]\nlapi.c\n\nlvm.c\n[compile]\nlcode.c\n"}},
                         {"lua"},
                         "\nERROR: Block type 'complie' is not valid\n"
                         "\nERROR: 'lapi.c' does not belong in a valid block!\n"
                         "\nERROR: 'lvm.c' does not belong in a valid block!\n",
                         "lua.mak:2: error: Block type 'complie' is not valid; did you mean [compile]?\n"
                         "lua.mak:3: error: 'lapi.c' does not belong in a valid block!\n"
                         "lua.mak:5: error: 'lvm.c' does not belong in a valid block!\n"},
        // The block open at the end of one makefile is open in the next; each
        // error names the file it is in, under the name that was opened.
        MakefileErrorRow{"errors_of_two_makefiles",
                         {{"first.m", "[compile]\na.c\n[output ]\n"}, {"second.mak", "b.o\n[link]\n[]\n"}},
                         {"first", "missing", "second"},
                         "\nERROR: Block type 'output ' is not valid\n"
                         "\nERROR: File missing not found\n"
                         "\nERROR: 'b.o' does not belong in a valid block!\n"
                         "\nERROR: Block type '' is not valid\n",
                         "first.m:3: error: Block type 'output ' is not valid; did you mean [output]?\n"
                         "txmake: no makefile missing: tried missing, missing.m, missing.mak and missing.make\n"
                         "second.mak:1: error: 'b.o' does not belong in a valid block!\n"
                         "second.mak:3: error: Block type '' is not valid\n"},
        // A line read in two pieces is one line; a byte-order mark and CR LF
        // line ends change no line number.
        MakefileErrorRow{"long_lines_marks_and_cr_lf",
                         {{"p.m", "\xEF\xBB\xBF" + long_line + "\r\n[nope]\r\n"}},
                         {"p"},
                         "\nERROR: '" + long_line.substr(0, 255) + "' does not belong in a valid block!\n"
                         "\nERROR: '" + long_line.substr(255) + "' does not belong in a valid block!\n"
                         "\nERROR: Block type 'nope' is not valid\n",
                         "p.m:1: error: '" + long_line.substr(0, 255) + "' does not belong in a valid block!\n"
                         "p.m:1: error: '" + long_line.substr(255) + "' does not belong in a valid block!\n"
                         "p.m:2: error: Block type 'nope' is not valid\n"},
        MakefileErrorRow{"a_missing_makefile_has_no_place", {}, {"nothere"}, "\nERROR: File nothere not found\n",
                         "txmake: no makefile nothere: tried nothere, nothere.m, nothere.mak and nothere.make\n"}),
    [](const testing::TestParamInfo<MakefileErrorRow>& info) { return std::string(info.param.name); });

// Colour: on a smart terminal the tools are asked for it and it reaches the
// terminal; no log, pipe or file gets an escape code, whatever the tool sent.
struct ColourCase {
  const char* name;
  bool terminal;
  std::vector<std::string> args;
  Env env;
  std::string shown;      // on the terminal, or standard error in a pipe: this line, as it arrives
  std::string log;        // txmakecomp.log
  bool no_escape_shown;   // and no escape code of the tool's anywhere in what was shown
};

TEST(Colour, ToolsAreAskedOnASmartTerminalAndLogsHoldNoEscapeCode) {
  const std::string red = "\x1b[01;31mtxcc colour on standard error for a.c\x1b[m\x1b[K\n";
  const std::string plain = "txcc colour on standard error for a.c\n";
  const std::string log_line = "txcc output for a.c\ntxcc colour for a.c\n";
  const Env asked = {{"STANDIN_COLOUR", "txcc:a.c"}};
  const Env always = {{"STANDIN_COLOUR", "txcc:a.c=always"}};
  auto with = [](Env env, std::pair<std::string, std::string> more) {
    env.push_back(std::move(more));
    return env;
  };
  const ColourCase cases[] = {
      {"serial on a terminal", true, {"p"}, asked, red, log_line, false},
      {"-j2 on a terminal", true, {"-j2", "p"}, asked, red, "compile: a.c\n" + log_line, false},
      {"-j2 -d on a terminal", true, {"-d", "-j2", "p"}, asked, red, "", false},
      {"NO_COLOR: not asked", true, {"p"}, with(asked, {"NO_COLOR", "1"}), "", "txcc output for a.c\n", true},
      {"NO_COLOR -j2: taken out", true, {"-j2", "p"}, with(always, {"NO_COLOR", "1"}), plain,
       "compile: a.c\n" + log_line, true},
      {"a dumb terminal: not asked", true, {"p"}, with(asked, {"TERM", "dumb"}), "", "txcc output for a.c\n", true},
      {"serial into a pipe: not asked", false, {"p"}, asked, "", "txcc output for a.c\n", true},
      {"-j2 into a pipe: taken out", false, {"-j2", "p"}, always, plain, "compile: a.c\n" + log_line, true},
      {"-j2 -d into a pipe: taken out", false, {"-d", "-j2", "p"}, always, plain, "", true},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    box.write("p.m", "[compile]\na.c\n");
    box.write("a.c", "");
    std::string shown;
    int status = -1;
    if (c.terminal) {
      OnTerminal run = run_on_terminal(box, c.args, c.env);
      shown = run.text;
      status = run.status;
    } else {
      RunResult run = run_txmake_in(box, c.args, c.env);
      shown = run.out + run.err;
      status = run.status;
      if (std::find(c.args.begin(), c.args.end(), "-d") != c.args.end()) {
        EXPECT_NE(run.out.find("txcc colour for a.c\n"), std::string::npos) << run.out;
      }
    }
    EXPECT_EQ(status, 0) << shown;
    if (!c.shown.empty()) {
      EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    }
    if (c.no_escape_shown) {
      EXPECT_EQ(shown.find("\x1b[0"), std::string::npos) << shown;
    }
    if (!c.log.empty()) {
      EXPECT_EQ(read_file(box.work / "txmakecomp.log"), c.log);
    }
  }
}

// The host toolchain's txcc asks gcc for colour when txmake asks for it:
// gcc's diagnostics in colour on the terminal, none in the log or the
// error file; into a pipe and with NO_COLOR, none anywhere.
TEST(Colour, HostCompilerDiagnostics) {
  if (!have_program("cc")) GTEST_SKIP() << "no C compiler";
  struct Case {
    const char* name;
    bool terminal;
    std::vector<std::string> args;
    Env env;
    bool coloured;
  } cases[] = {
      {"serial on a terminal", true, {"p"}, {}, true},
      {"-j2 on a terminal", true, {"-j2", "p"}, {}, true},
      {"NO_COLOR", true, {"-j2", "p"}, {{"NO_COLOR", "1"}}, false},
      {"into a pipe", false, {"p"}, {}, false},
      {"-j2 into a pipe", false, {"-j2", "p"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box(Tools::host);
    box.write("p.m", "[compile]\nbad.c\n");
    box.write("bad.c", "int f(void) { return missing; }\n");
    std::string shown;
    if (c.terminal) {
      OnTerminal run = run_on_terminal(box, c.args, c.env);
      shown = run.text;
      EXPECT_EQ(run.status, 1) << shown;
    } else {
      RunResult run = run_txmake_in(box, c.args, c.env);
      shown = run.out + run.err;
      EXPECT_EQ(run.status, 1) << shown;
    }
    EXPECT_NE(shown.find("missing"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\x1b[01;31m") != std::string::npos, c.coloured) << shown;
    if (!c.coloured) {
      EXPECT_EQ(shown.find("\x1b[0"), std::string::npos) << shown;
    }
    std::string log = read_file(box.work / "txmakecomp.log");
    EXPECT_NE(log.find("missing"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    std::string error_file = read_file(box.work / "bad.err");
    EXPECT_NE(error_file.find("missing"), std::string::npos) << error_file;
    EXPECT_EQ(error_file.find('\x1b'), std::string::npos) << error_file;
  }
}

}  // namespace
