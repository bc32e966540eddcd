/*
 * Tests the jobserver against real pipes, named pipes and child processes, first reading
 * MAKEFLAGS, then refused joins, the server role and the client role. Token tests follow one path:
 * fill a pipe, take until it is empty, give back, then read the pipe to see which bytes returned.
 * Descriptor flags are checked as well, since a shared pipe end must stay blocking while txmake's
 * own must not. The order of declarations matters: a Jobserver writes its tokens back when
 * destroyed, so the pipe it joined has to outlive it.
 */
#include "process/jobserver.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Kind = JobserverAuth::Kind;

TEST(Jobserver, ReadsWhereMakeflagsPutsIt) {
  struct Case {
    const char* makeflags;
    Kind kind;
    // These defaults are also what a rejected word must leave. "3,4x" stores 3 in read_fd before
    // the second number fails, so the parser has to reset both to -1.
    int read_fd = -1, write_fd = -1;
    const char* path = "";
  } cases[] = {
      {"", Kind::none},
      {"-j", Kind::none},  // make -j: no jobserver at all
      {" -j4", Kind::none},
      {"ks", Kind::none},
      {" -j4 --jobserver-auth=3,4", Kind::pipe, 3, 4},
      {"ks -j --jobserver-auth=10,11 --no-print-directory -- CC=gcc", Kind::pipe, 10, 11},
      {" -j8 --jobserver-fds=5,6", Kind::pipe, 5, 6},  // before make 4.2
      {"\t-j2\n--jobserver-auth=3,4", Kind::pipe, 3, 4},
      // The last one counts, whatever its form.
      {" --jobserver-fds=3,4 --jobserver-auth=7,8", Kind::pipe, 7, 8},
      {" --jobserver-auth=7,8 --jobserver-fds=3,4", Kind::pipe, 3, 4},
      {" --jobserver-auth=3,4 --jobserver-auth=fifo:/tmp/GMfifo1", Kind::fifo, -1, -1, "/tmp/GMfifo1"},
      {" --jobserver-auth=fifo:/tmp/GMfifo1 --jobserver-auth=5,6", Kind::pipe, 5, 6},
      {" --jobserver-auth=3,4 --jobserver-auth=junk", Kind::invalid},
      {" -j4 --jobserver-auth=fifo:/tmp/a\\ b", Kind::fifo, -1, -1, "/tmp/a b"},
      // After "--" come variable settings, never flags.
      {" -k -- --jobserver-auth=3,4", Kind::none},
      {" -k -- X=--jobserver-auth=3,4", Kind::none},
      {" --jobserver-auth=3,4 -- X=--jobserver-auth=5,6", Kind::pipe, 3, 4},
      {" --jobserver-authority=3,4 --jobserver-auth", Kind::none},
      {" --jobserver-auth=", Kind::invalid},
      {" --jobserver-auth=3", Kind::invalid},
      {" --jobserver-auth=3,", Kind::invalid},
      {" --jobserver-auth=3,4x", Kind::invalid},
      {" --jobserver-auth=+3,4", Kind::invalid},
      {" --jobserver-auth=99999999999,4", Kind::invalid},
      {" --jobserver-auth=fifo:", Kind::invalid},
      {" --jobserver-fds=fifo:/tmp/x", Kind::invalid},  // only the new word names a fifo
      {" --jobserver-auth=-2,-2", Kind::pipe, -2, -2},  // parsed; the join finds them not open
  };
  for (const Case& c : cases) {
    // Each string is parsed from scratch, and the streamed text names the failing row, as one loop
    // serves the whole table.
    JobserverAuth auth = parse_jobserver_auth(c.makeflags);
    EXPECT_EQ(auth.kind, c.kind) << c.makeflags;
    EXPECT_EQ(auth.read_fd, c.read_fd) << c.makeflags;
    EXPECT_EQ(auth.write_fd, c.write_fd) << c.makeflags;
    EXPECT_EQ(auth.path, c.path) << c.makeflags;
  }
}

// Two descriptor numbers that are not open in this process.
std::pair<int, int> closed_fds() {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // Once closed, the numbers are free for the next open to reuse, so a caller opens its own files
  // before asking for them.
  close(p[0]);
  close(p[1]);
  return {p[0], p[1]};
}

// A scratch directory removed with its contents at the end of the scope. Tests declare it first,
// so it goes last, after the objects that use files in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // A named, writable string, because mkdtemp replaces the X's in place and returns a pointer
    // into this buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "jobserver-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(Jobserver, OneWarningWhenMakeflagsNamesOneThatCannotBeUsed) {
  TempDir dir;
  int file = open((dir.path / "plain").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(file, 0);
  int p[2];
  ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
  // Taken after `file` and `p` are open; otherwise one of those could be given a number that is
  // meant to be closed.
  auto [closed_r, closed_w] = closed_fds();
  auto fds = [](int r, int w) { return " -j4 --jobserver-auth=" + std::to_string(r) + "," + std::to_string(w); };
  std::string fifo = "--jobserver-auth=fifo:" + dir.path.string();
  struct Case {
    std::string makeflags;
    std::string why;  // "" for no warning
  } cases[] = {
      {"", ""},
      {"-j", ""},
      {fds(closed_r, closed_w), "descriptors not open (add '+' to the make rule that runs txmake)"},
      {fds(p[0], closed_w), "descriptors not open (add '+' to the make rule that runs txmake)"},
      {fds(-2, -2), "descriptors not open (add '+' to the make rule that runs txmake)"},
      {fds(file, file), "descriptors not a pipe's ends"},
      {fds(p[1], p[0]), "descriptors not a pipe's ends"},  // the ends the wrong way round
      {fifo + "/missing", "cannot open " + dir.path.string() + "/missing: No such file or directory"},
      {fifo + "/plain", dir.path.string() + "/plain is not a named pipe"},
      {" --jobserver-auth=3;4", "not understood"},
  };
  for (const Case& c : cases) {
    Jobserver js;
    // Starts non-empty to show that join_jobserver clears it even when MAKEFLAGS names no
    // jobserver and there is nothing to warn about.
    std::string warning = "left over";
    EXPECT_FALSE(join_jobserver(js, c.makeflags, warning)) << c.makeflags;
    // A refused join must leave js untouched: both take_fd and read_fd still at -1, so a caller
    // has nothing to poll.
    EXPECT_EQ(token_wait_fd(js), -1) << c.makeflags;
    if (c.why.empty()) {
      EXPECT_EQ(warning, "") << c.makeflags;
    } else {
      // The warning quotes just the auth word. It is the last word in these rows, so cutting at
      // "--jobserver" turns " -j4 --jobserver-auth=3;4" into "--jobserver-auth=3;4".
      std::string word = c.makeflags.substr(c.makeflags.find("--jobserver"));
      EXPECT_EQ(warning, "txmake: warning: jobserver unavailable: " + word + ": " + c.why +
                             "; going on with txmake's own -j")
          << c.makeflags;
    }
  }
  // The pipe named wrongly is left as it was.
  EXPECT_GE(fcntl(p[0], F_GETFD), 0);
  EXPECT_GE(fcntl(p[1], F_GETFD), 0);
  close(p[0]);
  close(p[1]);
  close(file);
}

// What the pipe behind fd holds now, read out and written back.
std::string pipe_content(int read_fd, int write_fd) {
  // Opening through /proc gives a separate file description, so O_NONBLOCK ends the loop below at
  // an empty pipe without changing the descriptor under test.
  int own = open(("/proc/self/fd/" + std::to_string(read_fd)).c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(own, 0);
  std::string content;
  char byte;
  while (read(own, &byte, 1) == 1) content += byte;
  close(own);
  // The pipe is empty by now, so one write restores the bytes in their old order. Until then a
  // client would find no token, so nothing else may use the pipe during the call.
  EXPECT_EQ(write(write_fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  return content;
}

// Three tokens give -j4, because the server's own slot has no token. A fourth take therefore fails
// although four jobs may run.
TEST(Jobserver, ServerHoldsNMinusOneTokens) {
  Jobserver js;
  ASSERT_TRUE(create_jobserver(js, 3, ""));
  EXPECT_TRUE(js.server);
  EXPECT_EQ(js.makeflags,
            " -j4 --jobserver-auth=" + std::to_string(js.read_fd) + "," + std::to_string(js.write_fd));
  EXPECT_EQ(pipe_content(js.read_fd, js.write_fd), "+++");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(try_take_token(js)) << i;
  EXPECT_FALSE(try_take_token(js));
  EXPECT_EQ(js.held, std::vector<char>({'+', '+', '+'}));
  give_token(js);
  EXPECT_EQ(js.held.size(), 2u);
  EXPECT_TRUE(try_take_token(js));
  EXPECT_FALSE(try_take_token(js));
  return_all_tokens(js);
  EXPECT_TRUE(js.held.empty());
  EXPECT_EQ(pipe_content(js.read_fd, js.write_fd), "+++");

  // The descriptors the tools share stay blocking; only txmake's own is not.
  EXPECT_EQ(fcntl(js.read_fd, F_GETFL) & O_NONBLOCK, 0);
  // This also needs take_fd to exist: without it token_wait_fd falls back to read_fd, which the
  // line above requires to be blocking.
  EXPECT_NE(fcntl(token_wait_fd(js), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Jobserver, ServerKeepsTheOtherFlags) {
  struct Case {
    const char* old;
    const char* before;  // what comes before " -jN --jobserver-auth=R,W"
    const char* after;   // and after it
  } cases[] = {
      {"", "", ""},
      {"ks", "ks", ""},
      {" -k --no-print-directory", "-k --no-print-directory", ""},
      // An auth from above names descriptors this server does not own.
      {"k -j2 --jobserver-auth=3,4 --jobserver-fds=5,6", "k -j2", ""},
      {" -k -- CC=gcc X=a\\ b", "-k", " -- CC=gcc X=a\\ b"},
      {"-- X=--jobserver-auth=3,4", "", " -- X=--jobserver-auth=3,4"},
  };
  for (const Case& c : cases) {
    Jobserver js;
    ASSERT_TRUE(create_jobserver(js, 1, c.old));
    std::string auth = " -j2 --jobserver-auth=" + std::to_string(js.read_fd) + "," + std::to_string(js.write_fd);
    EXPECT_EQ(js.makeflags, c.before + auth + c.after) << c.old;
    // What the tools get names this server.
    JobserverAuth parsed = parse_jobserver_auth(js.makeflags);
    // Reads the result back with the parser that a client would use, so a leftover auth word that
    // won over the new one would show here.
    EXPECT_EQ(parsed.read_fd, js.read_fd) << c.old;
    EXPECT_EQ(parsed.write_fd, js.write_fd) << c.old;
  }
}

// Whether sh sees the descriptors open, started with file actions that dup2
// each of `keep` onto itself.
bool child_sees(int r, int w, const std::vector<int>& keep) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // For equal numbers posix_spawn clears close-on-exec in the child, where a plain dup2 would do
  // nothing. The parent's flags stay as they are, so a later start without `keep` does not pass
  // the descriptors on.
  for (int fd : keep) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  // The test -p holds only for a pipe, so a closed number, or one that the shell reused for
  // another kind of file, counts as not seen.
  std::string line = "[ -p /dev/fd/" + std::to_string(r) + " ] && [ -p /dev/fd/" + std::to_string(w) + " ]";
  const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and counts as not seeing them.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Jobserver, OnlyToolRunsGetTheServersDescriptors) {
  Jobserver js;
  ASSERT_TRUE(create_jobserver(js, 2, ""));
  // Numbers 0 to 2 would be overwritten by the child's standard streams, so create_jobserver moves
  // the ends above them.
  EXPECT_GT(js.read_fd, 2);
  EXPECT_GT(js.write_fd, 2);
  EXPECT_FALSE(child_sees(js.read_fd, js.write_fd, {}));
  EXPECT_TRUE(child_sees(js.read_fd, js.write_fd, tool_fds(js)));
  EXPECT_FALSE(child_sees(js.read_fd, js.write_fd, {}));  // and in txmake they stay close-on-exec
  // txmake's own descriptor goes to no one.
  std::vector<int> passed = tool_fds(js);
  EXPECT_EQ(passed, std::vector<int>({js.read_fd, js.write_fd}));
  // A tool holding this one would share txmake's non-blocking description, so it must be neither
  // in the list nor inheritable.
  EXPECT_EQ(std::count(passed.begin(), passed.end(), token_wait_fd(js)), 0);
  EXPECT_NE(fcntl(token_wait_fd(js), F_GETFD) & FD_CLOEXEC, 0);
}

// Plays make's part: a blocking pipe, inheritable as plain pipe() leaves it, filled with the given
// tokens. Declare it before any Jobserver that joins it, so that the tokens are written back
// before the destructor closes the ends.
struct MakePipe {
  int fds[2];
  MakePipe(const std::string& tokens) {
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], tokens.data(), tokens.size()), static_cast<ssize_t>(tokens.size()));
  }
  ~MakePipe() {
    close(fds[0]);
    close(fds[1]);
  }
  std::string makeflags() const {
    // The 3 is fixed and need not match the number of tokens, since joining reads only the auth
    // word.
    return " -j3 --jobserver-auth=" + std::to_string(fds[0]) + "," + std::to_string(fds[1]);
  }
};

TEST(Jobserver, ClientGivesBackTheBytesItTook) {
  // Two different bytes, so that the test can tell which token came back and not merely that one
  // did.
  MakePipe make("ab");
  Jobserver js;
  std::string warning;
  ASSERT_TRUE(join_jobserver(js, make.makeflags(), warning));
  EXPECT_EQ(warning, "");
  EXPECT_FALSE(js.server);
  EXPECT_EQ(js.makeflags, "");  // the tools' environment stays as it is
  EXPECT_TRUE(tool_fds(js).empty());
  EXPECT_TRUE(try_take_token(js));
  EXPECT_TRUE(try_take_token(js));
  EXPECT_FALSE(try_take_token(js));  // and does not wait
  EXPECT_EQ(js.held, std::vector<char>({'a', 'b'}));
  // The token taken last goes first: held is "ab", so this writes 'b' and leaves 'a' for
  // return_all_tokens.
  give_token(js);
  char byte = 0;
  EXPECT_EQ(read(make.fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'b');
  return_all_tokens(js);
  EXPECT_EQ(read(make.fds[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'a');
  EXPECT_TRUE(js.held.empty());
  // make's descriptors keep their flags.
  EXPECT_EQ(fcntl(make.fds[0], F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fcntl(make.fds[0], F_GETFD) & FD_CLOEXEC, 0);
}

// Without /proc there is no description of txmake's own: the take goes
// through make's blocking one, and must still return at once when it is empty.
TEST(Jobserver, TakeThroughTheSharedDescriptorNeverWaits) {
  MakePipe make("+");
  Jobserver js;
  std::string warning;
  ASSERT_TRUE(join_jobserver(js, make.makeflags(), warning));
  close(js.take_fd);
  // Without this, token_wait_fd would return a closed number, and close_jobserver would close it a
  // second time, perhaps after another file had taken it.
  js.take_fd = -1;
  EXPECT_EQ(token_wait_fd(js), make.fds[0]);
  EXPECT_TRUE(try_take_token(js));
  EXPECT_FALSE(try_take_token(js));  // a blocking read here would hang the test
  give_token(js);
  EXPECT_TRUE(try_take_token(js));
  EXPECT_EQ(fcntl(make.fds[0], F_GETFL) & O_NONBLOCK, 0);
}

// A zero timeout makes this a look at the present state: it returns at once and takes no byte.
bool readable(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Each client has its own description, but both lead to the same pipe, so a take by one empties it
// for the other and a return is visible to both at once.
TEST(Jobserver, TwoClientsShareOneToken) {
  MakePipe make("+");
  Jobserver a, b;
  std::string warning;
  ASSERT_TRUE(join_jobserver(a, make.makeflags(), warning));
  ASSERT_TRUE(join_jobserver(b, make.makeflags(), warning));
  EXPECT_TRUE(readable(token_wait_fd(b)));
  EXPECT_TRUE(try_take_token(a));
  EXPECT_FALSE(readable(token_wait_fd(b)));
  EXPECT_FALSE(try_take_token(b));
  give_token(a);
  EXPECT_TRUE(readable(token_wait_fd(b)));
  EXPECT_TRUE(try_take_token(b));
  EXPECT_FALSE(try_take_token(a));
}

TEST(Jobserver, EveryTokenGoesBackWhenTheJobserverGoes) {
  MakePipe make("+++");
  {
    Jobserver js;
    std::string warning;
    ASSERT_TRUE(join_jobserver(js, make.makeflags(), warning));
    // The condition does the work: it takes until the pipe is empty, so all three tokens are held
    // when the scope ends and the destructor has to return them.
    while (try_take_token(js)) {
    }
    EXPECT_EQ(js.held.size(), 3u);
  }
  EXPECT_EQ(pipe_content(make.fds[0], make.fds[1]), "+++");
  // make's descriptors stay open: they are not txmake's to close.
  EXPECT_GE(fcntl(make.fds[0], F_GETFD), 0);
  EXPECT_GE(fcntl(make.fds[1], F_GETFD), 0);

  Jobserver server;
  ASSERT_TRUE(create_jobserver(server, 2, ""));
  // Saved because close_jobserver resets the members to -1, and the checks below need the old
  // numbers. No file may be opened in between, or a number could be in use again.
  int r = server.read_fd, w = server.write_fd;
  EXPECT_TRUE(try_take_token(server));
  close_jobserver(server);
  EXPECT_TRUE(server.held.empty());
  EXPECT_EQ(fcntl(r, F_GETFD), -1);  // its own pipe is closed
  EXPECT_EQ(fcntl(w, F_GETFD), -1);
  EXPECT_EQ(token_wait_fd(server), -1);
}

TEST(Jobserver, FifoClient) {
  TempDir dir;
  std::string path = (dir.path / "tokens").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Opened for both directions, so a reader and a writer remain after js closes its ends, and the
  // returned tokens stay in the pipe. O_NONBLOCK keeps the last read from hanging if none came
  // back.
  int make = open(path.c_str(), O_RDWR | O_NONBLOCK);  // make 4.4 holds it open so
  ASSERT_GE(make, 0);
  ASSERT_EQ(write(make, "xy", 2), 2);
  {
    Jobserver js;
    std::string warning;
    ASSERT_TRUE(join_jobserver(js, " -j3 --jobserver-auth=fifo:" + path, warning));
    EXPECT_EQ(warning, "");
    EXPECT_EQ(js.makeflags, "");
    EXPECT_TRUE(tool_fds(js).empty());  // the tools open it by name
    EXPECT_NE(fcntl(js.read_fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(js.write_fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_TRUE(readable(token_wait_fd(js)));
    EXPECT_TRUE(try_take_token(js));
    EXPECT_TRUE(try_take_token(js));
    EXPECT_FALSE(try_take_token(js));
    EXPECT_FALSE(readable(token_wait_fd(js)));
    EXPECT_EQ(js.held, std::vector<char>({'x', 'y'}));
    give_token(js);
    EXPECT_TRUE(readable(token_wait_fd(js)));
  }
  // Larger than the two bytes expected, so a token returned twice would show up in the count.
  char bytes[4];
  EXPECT_EQ(read(make, bytes, sizeof bytes), 2);
  // give_token put 'y' back first, and the destructor then returned 'x', hence the reverse of the
  // order written.
  EXPECT_EQ(std::string(bytes, 2), "yx");
  close(make);
}


}  // namespace
