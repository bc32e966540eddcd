#include "status/console.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Standard output and standard error as one pipe, as `> file 2>&1` or a
// terminal makes them: what arrives, in order.
struct OnePipe {
  int fds[2] = {-1, -1};
  Messages messages;
  Console& console = messages.console;
  OnePipe() {
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    console.out.fd = console.err.fd = fds[1];
  }
  ~OnePipe() {
    close(fds[0]);
    close(fds[1]);
  }
  std::string arrived() {
    EXPECT_TRUE(flush_out(console));
    std::string text;
    char buffer[4096];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
  }
};

Spool spool_of(std::string_view text) {
  Spool spool;
  spool_append(spool, text);
  return spool;
}

TEST(Console, TheTwoOutputsKeepTheOrderOfWhatWasSaid) {
  OnePipe pipe;
  Console& console = pipe.console;
  put_err(console, spool_of("a.c:1: error: broken\n"));
  put_out(console, "compile: b.c\n");
  put_err(console, "b.c:2: warning: odd\n");
  put_out(console, spool_of("b.c's output\n"));
  put_err(console, "late.c:3: error: late\n");
  report_error(pipe.messages.console, {"Could not ", "compile file.\n"});
  EXPECT_EQ(pipe.arrived(),
            "a.c:1: error: broken\ncompile: b.c\nb.c:2: warning: odd\nb.c's output\n"
            "late.c:3: error: late\n\nERROR: Could not compile file.\n");
  EXPECT_FALSE(pipe.messages.run_failed) << "it only prints";
}

// The status line is erased before a tool's output and anything txmake
// says, whichever output it goes to, and drawn again after it.
TEST(Console, StatusLineIsErasedBeforeEitherOutput) {
  OnePipe pipe;
  Console& console = pipe.console;
  console.progress = true;
  show_progress(console, "[0/2] compile: a.c");
  clear_progress(console);
  put_err(console, spool_of("a.c:1: warning: odd\n"));
  show_progress(console, "[1/2] compile: b.c");
  write_err(console, "txmake: a word\n");
  show_progress(console, "[1/2] compile: b.c");
  write_out(console, {"compile: file gone.c not found\n"});
  EXPECT_EQ(pipe.arrived(),
            "\r[0/2] compile: a.c\x1b[K\r\x1b[Ka.c:1: warning: odd\n\r[1/2] compile: b.c\x1b[K\r\x1b[Ktxmake: a word\n"
            "\r[1/2] compile: b.c\x1b[K\r\x1b[Kcompile: file gone.c not found\n");
}

}  // namespace

namespace {

// A message about a place: an error on both outputs, but once, with its
// place, when they are one terminal; a warning or a note on standard error
// alone; an error of text from no file on standard output alone.
TEST(Console, MessagesAtAPlace) {
  struct Case {
    const char* name;
    bool terminal, one_file;
    Severity severity;
    const char* place;
    const char* hint;
    std::string out, err;
    bool failed;
  } cases[] = {
      {"error into a pipe", false, true, Severity::error, "p.m:2", "did you mean [compile]?",
       "\nERROR: Block type 'complie' is not valid\n",
       "p.m:2: error: Block type 'complie' is not valid; did you mean [compile]?\n", true},
      {"error on the one terminal", true, true, Severity::error, "p.m:2", "", "",
       "p.m:2: error: Block type 'complie' is not valid\n", true},
      {"error on a terminal, standard error elsewhere", true, false, Severity::error, "p.m:2", "",
       "\nERROR: Block type 'complie' is not valid\n", "p.m:2: error: Block type 'complie' is not valid\n", true},
      {"error of text from no file", true, true, Severity::error, "", "did you mean [compile]?",
       "\nERROR: Block type 'complie' is not valid\n", "", true},
      {"warning", true, true, Severity::warning, "p.m:2", "", "", "p.m:2: warning: Block type 'complie' is not valid\n",
       false},
      {"note without a place", false, false, Severity::note, "", "x", "",
       "txmake: note: Block type 'complie' is not valid; x\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Messages messages;
    messages.console.out.fd = messages.console.err.fd = -1;
    messages.console.terminal = c.terminal;
    messages.console.one_file = c.one_file;
    report_at(messages, c.severity, c.place, "Block type 'complie' is not valid\n", c.hint);
    EXPECT_EQ(queued_text(messages.console.out), c.out);
    EXPECT_EQ(queued_text(messages.console.err), c.err);
    EXPECT_EQ(messages.run_failed, c.failed);
  }
}

// A reader that does not read keeps a flush waiting, unless the run is
// stopping: then what fits is written at once and the rest stays queued.
TEST(Console, AFlushOfAStoppingRunWaitsForNoReader) {
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping);
    OnePipe pipe;
    fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK);
    int asked = 0;
    pipe.console.stopping = [&] {
      ++asked;
      return stopping;
    };
    const std::string text(stopping ? 1 << 20 : 1000, 'x');
    put_out(pipe.console, text);
    EXPECT_EQ(flush_out(pipe.console), !stopping);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(channel_idle(pipe.console.out), !stopping);
    char buffer[4096];
    fcntl(pipe.fds[0], F_SETFL, O_NONBLOCK);
    EXPECT_GT(read(pipe.fds[0], buffer, sizeof buffer), 0);
  }
}

}  // namespace
