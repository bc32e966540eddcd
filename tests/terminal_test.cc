// txmake as a terminal and a blocking makefile see it: the progress line of
// the parallel mode through a pseudo-terminal, and output that reaches the
// reader before txmake blocks on a fifo.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "sandbox.h"
#include "test_files.h"

namespace {

// Starts txmake in box.work with its standard output and error on out_fd.
pid_t start_txmake(const Sandbox& box, const std::vector<std::string>& args, const std::string& term, int out_fd,
                   const std::vector<std::string>& more_env = {}) {
  std::vector<std::string> env = {"PATH=" + box.bin.string() + ":/usr/bin:/bin",
                                  "STANDIN_CALLS=" + (box.root / "calls").string(), "TERM=" + term};
  env.insert(env.end(), more_env.begin(), more_env.end());
  std::vector<std::string> argv_text = {"txmake"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    setpgid(0, 0);
    if (chdir(box.work.c_str()) != 0) _exit(125);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out_fd, 1);
    dup2(out_fd, 2);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    alarm(60);
    execve(TXMAKE_BINARY, argv.data(), envp.data());
    _exit(126);
  }
  return pid;
}

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads fd until it ends (EOF, or EIO from a pseudo-terminal whose other
// side is closed), or until text holds `until`; false on a 20 s timeout.
bool read_until(int fd, std::string& text, const std::string& until = "") {
  char buffer[4096];
  while (until.empty() || text.find(until) == std::string::npos) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return false;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return until.empty();
    text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

struct Pty {
  int master = -1, slave = -1;
  explicit Pty(unsigned short columns) {
    winsize size = {};
    size.ws_col = columns;
    size.ws_row = 24;
    termios raw = {};
    cfmakeraw(&raw);  // no line-end translation: the bytes as txmake wrote them
    openpty(&master, &slave, nullptr, &raw, &size);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

// Everything between "\r" and "\x1b[K" is a drawn status line.
std::vector<std::string> status_lines(const std::string& text, std::string& rest) {
  std::vector<std::string> drawn;
  rest.clear();
  for (size_t pos = 0; pos < text.size();) {
    size_t cr = text.find('\r', pos);
    if (cr == std::string::npos) {
      rest.append(text, pos, std::string::npos);
      break;
    }
    rest.append(text, pos, cr - pos);
    size_t end = text.find("\x1b[K", cr);
    if (end == std::string::npos) {
      rest.append(text, cr, std::string::npos);
      break;
    }
    drawn.push_back(text.substr(cr + 1, end - cr - 1));
    pos = end + 3;
  }
  return drawn;
}

// Runs txmake to its end on a pseudo-terminal of `columns` columns: what
// the terminal showed, and the exit status.
struct OnTerminal {
  std::string text;
  int status = -1;
};

OnTerminal run_on_terminal(const Sandbox& box, const std::vector<std::string>& args, const std::string& term,
                           unsigned short columns, const std::vector<std::string>& more_env = {}) {
  OnTerminal result;
  Pty pty(columns);
  EXPECT_GE(pty.master, 0);
  pid_t pid = start_txmake(box, args, term, pty.slave, more_env);
  close(pty.slave);
  pty.slave = -1;
  EXPECT_TRUE(read_until(pty.master, result.text));
  result.status = wait_status(pid);
  return result;
}

TEST(Terminal, ProgressLineIsDrawnCutAndErased) {
  Sandbox box;
  const std::string long_name = "a_source_with_a_rather_long_name.c";
  box.write("p.m", "[compile]\n" + long_name + "\na.c\nb.c\n");
  for (const char* name : {"a.c", "b.c"}) box.write(name, "");
  box.write(long_name, "");
  OnTerminal run = run_on_terminal(box, {"-j2", "p"}, "xterm", 30);
  const std::string& text = run.text;
  EXPECT_EQ(run.status, 0);

  std::string rest;
  std::vector<std::string> drawn = status_lines(text, rest);
  EXPECT_EQ(rest, banner) << "what stays on the screen is what a pipe gets";
  ASSERT_FALSE(drawn.empty());
  EXPECT_EQ(drawn.back(), "") << "the last status line is erased";
  EXPECT_TRUE(text.ends_with("\r\x1b[K"));
  for (const std::string& line : drawn) {
    EXPECT_LE(line.size(), 29u) << line;
    if (line.empty()) continue;
    EXPECT_TRUE(line.starts_with("[")) << line;
    EXPECT_NE(line.find("/"), std::string::npos) << line;
  }
  // The first run alone, its line cut to 29 of the 30 columns.
  EXPECT_EQ(drawn.front(), "[0/3] compile: a_source_with_") << "the total is known from the start";
}

// The serial mode shows the status line too, on a smart terminal; since its
// tool shares the terminal, each line stays and the tool writes below it.
TEST(Terminal, NoStatusLineOnADumbTerminal) {
  const std::string serial_lines = "\r[0/2] compile: a.c\x1b[K\n\r[1/2] compile: b.c\x1b[K\n";
  struct Case {
    const char* term;
    const char* jobs;
    std::string lines;
  } cases[] = {{"dumb", "-j2", ""}, {"", "-j2", ""}, {"dumb", "-j1", ""}, {"xterm", "-j1", serial_lines}};
  for (const Case& c : cases) {
    const char* term = c.term;
    const char* jobs = c.jobs;
    Sandbox box;
    box.write("p.m", "[compile]\na.c\nb.c\ngone.c\n");
    box.write("a.c", "");
    box.write("b.c", "");
    OnTerminal run = run_on_terminal(box, {jobs, "p"}, term, 80);
    const std::string& text = run.text;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(text, banner + c.lines + "compile: file gone.c not found\n") << term << " " << jobs;
  }
}

// Columns on the screen of UTF-8 text made of ASCII and three-byte (wide,
// East Asian) characters.
size_t columns(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if (c < 0x80) ++n;
    if (c >= 0xE0 && c <= 0xEF) n += 2;
  }
  return n;
}

TEST(Terminal, StatusLineIsCutByColumnsNotCharacters) {
  Sandbox box;
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xE6\x97\xA5";  // 日, two columns each
  const std::string name = wide + ".c";
  box.write("p.m", "[compile]\n" + name + "\na.c\n");
  box.write(name, "");
  box.write("a.c", "");
  OnTerminal run = run_on_terminal(box, {"-j2", "p"}, "xterm", 40, {"LC_ALL=C.UTF-8"});
  const std::string& text = run.text;
  EXPECT_EQ(run.status, 0);
  std::string rest;
  std::vector<std::string> drawn = status_lines(text, rest);
  ASSERT_FALSE(drawn.empty());
  for (const std::string& line : drawn) {
    EXPECT_LE(columns(line), 39u) << line;
  }
  EXPECT_EQ(columns(drawn.front()), 39u) << "[0/2] compile: and 12 characters of two columns fill 39";
}

// A makefile error on the one terminal of both outputs shows once, with its
// place and the block name that was likely meant; a pipe keeps standard
// output as it is, and standard error has the places.
TEST(Terminal, MakefileErrorShowsOnceWithItsPlace) {
  Sandbox box;
  box.write("p.m", "[Complie]\nlapi.c\n[compile]\n");
  OnTerminal run = run_on_terminal(box, {"p"}, "xterm", 80);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.text, banner + "p.m:1: error: Block type 'complie' is not valid; did you mean [compile]?\n"
                               "p.m:2: error: 'lapi.c' does not belong in a valid block!\n");
  RunResult piped = run_txmake_in(box, {"p"});
  EXPECT_EQ(piped.out, banner + "\nERROR: Block type 'complie' is not valid\n"
                                "\nERROR: 'lapi.c' does not belong in a valid block!\n");
  EXPECT_EQ(piped.err, "p.m:1: error: Block type 'complie' is not valid; did you mean [compile]?\n"
                       "p.m:2: error: 'lapi.c' does not belong in a valid block!\n");
  EXPECT_EQ(piped.status, 1);
}

// Makefile text echoed on a terminal shows control bytes as '?'; a pipe gets
// them as they are.
TEST(Terminal, ControlBytesOfAMakefileShowAsQuestionMarks) {
  Sandbox box;
  box.write("p.m", "a\x1b" "cb\x07.o\n");
  OnTerminal run = run_on_terminal(box, {"p"}, "dumb", 80);
  const std::string& text = run.text;
  EXPECT_EQ(run.status, 1);
  // Standard output and standard error are the one terminal: the error
  // shows once, with its place.
  EXPECT_EQ(text, banner + "p.m:1: error: 'a?cb?.o' does not belong in a valid block!\n");
  RunResult piped = run_txmake_in(box, {"p"});
  EXPECT_EQ(piped.out, banner + "\nERROR: 'a\x1b" "cb\x07.o' does not belong in a valid block!\n");
}

// A reader that does not read (a pager the user has not scrolled) fills the
// pipe; an interrupt still ends every tool at once, and txmake does not
// wait for the reader.
TEST(Terminal, InterruptIsNotHeldUpByAStalledOutput) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\nb.c\n");
  box.write("a.c", "");
  box.write("b.c", "");
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = start_txmake(box, {"-d", "-j2", "p"}, "dumb", pipe_fds[1],
                           {"STANDIN_FLOOD=txcc:a.c=1048576", "STANDIN_SIGNAL=txcc:b.c=WAIT"});
  close(pipe_fds[1]);
  std::vector<ProcessId> waiting;
  for (int tries = 0; tries < 2000 && waiting.empty(); ++tries) {
    waiting = box.waiting_processes();
    usleep(10000);
  }
  ASSERT_EQ(waiting.size(), 1u);
  // a.c has ended, and its megabyte waits for the reader.
  for (int tries = 0; tries < 2000 && read_file(box.root / "calls").find("txcc a.c") == std::string::npos; ++tries) {
    usleep(10000);
  }
  usleep(200000);
  auto start = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  EXPECT_TRUE(processes_gone(waiting, 5)) << "the waiting tool was ended";
  EXPECT_EQ(wait_status(pid), 143);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  close(pipe_fds[0]);
}

// Waits until pid sleeps in a poll: txmake waiting for input from a fifo.
bool sleeps_in_poll(pid_t pid) {
  for (int tries = 0; tries < 2000; ++tries) {
    if (read_file("/proc/" + std::to_string(pid) + "/wchan").find("poll") != std::string::npos) return true;
    usleep(10000);
  }
  return false;
}

// A makefile that blocks (a fifo nobody writes): the banner is there before
// txmake blocks, and an interrupt ends the run through the clean-up.
TEST(Terminal, SignalWhileAMakefileBlocks) {
  struct Case {
    int signal;
    int exit;
    const char* name;
  } cases[] = {{SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}, {SIGINT, 130, "SIGINT"}};
  for (const Case& c : cases) {
    Sandbox box;
    box.write("first.m", "[compile]\nmain.c\n");
    box.write("main.s", "intermediate");
    ASSERT_EQ(mkfifo((box.work / "second.m").c_str(), 0600), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t pid = start_txmake(box, {"first", "second"}, "dumb", pipe_fds[1]);
    close(pipe_fds[1]);
    std::string text;
    EXPECT_TRUE(read_until(pipe_fds[0], text, banner)) << "the banner is held back";
    EXPECT_TRUE(sleeps_in_poll(pid)) << "first.m is read, second.m waited for";
    kill(pid, c.signal);
    EXPECT_TRUE(read_until(pipe_fds[0], text));
    close(pipe_fds[0]);
    EXPECT_EQ(wait_status(pid), c.exit);
    EXPECT_EQ(text, banner + "txmake: the build was interrupted by " + c.name + "\n");
    EXPECT_EQ(box.calls(), "");
    EXPECT_EQ(box.files(), (std::vector<std::string>{"first.m", "second.m"})) << "the clean-up ran";
  }
}

// A fifo is read whole once its writer comes and goes, however late.
TEST(Terminal, FifoMakefileIsReadWhenItsWriterComes) {
  Sandbox box;
  box.write("a.c", "");
  ASSERT_EQ(mkfifo((box.work / "p.m").c_str(), 0600), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = start_txmake(box, {"-c", "p"}, "dumb", pipe_fds[1]);
  close(pipe_fds[1]);
  std::string text;
  EXPECT_TRUE(read_until(pipe_fds[0], text, banner));
  {
    std::ofstream writer(box.work / "p.m");  // blocks until txmake has the fifo open
    writer << "[compile]\n";
    writer.flush();
    writer << "a.c\n";
  }
  EXPECT_TRUE(read_until(pipe_fds[0], text));
  close(pipe_fds[0]);
  EXPECT_EQ(wait_status(pid), 0);
  EXPECT_EQ(text, banner);
  EXPECT_EQ(box.calls(), "txcc a.c > txmakecomp.log\n");
}

}  // namespace

namespace {

// When most runs of a phase have a recorded duration, the status line also
// says about how long the phase has left; a first build, without records,
// does not.
TEST(Terminal, StatusLineSaysTheTimeLeftFromRecordedRuns) {
  Sandbox box;
  box.write("p.m", "[globalcompile]\n-g\n[compile]\na.c\nb.c\nc.c\n");
  for (const char* name : {"a.c", "b.c", "c.c"}) box.write(name, "");
  OnTerminal first = run_on_terminal(box, {"-j2", "p"}, "xterm", 80);
  EXPECT_EQ(first.status, 0);
  std::string rest;
  for (const std::string& line : status_lines(first.text, rest)) {
    EXPECT_EQ(line.find(" left]"), std::string::npos) << line;
  }
  // The options change: every source runs again, each with a recorded time.
  std::filesystem::path temporary = box.work / "p.m.new";
  write_file(temporary, "[globalcompile]\n-O\n[compile]\na.c\nb.c\nc.c\n");
  std::filesystem::last_write_time(temporary, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(2));
  std::filesystem::rename(temporary, box.work / "p.m");
  OnTerminal again = run_on_terminal(box, {"-j2", "p"}, "xterm", 80);
  EXPECT_EQ(again.status, 0);
  std::vector<std::string> drawn = status_lines(again.text, rest);
  ASSERT_FALSE(drawn.empty());
  EXPECT_TRUE(drawn.front().starts_with("[0/3, ")) << drawn.front();
  EXPECT_NE(drawn.front().find(" s left] compile: "), std::string::npos) << drawn.front();
}

}  // namespace
