#include "jobs/tool_log.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_files.h"

namespace {

PhaseSettings settings_of(bool captured, bool display) {
  PhaseSettings settings;
  settings.capacity = captured ? 2 : 1;
  settings.captured = captured;
  settings.display = display;
  return settings;
}

// The serial mode's shell writes the log through the redirection; under -jN
// txmake writes it; with -d there is none.
TEST(ToolLog, WhoWritesIt) {
  struct Case {
    bool captured, display;
    const char* line;
    bool by_txmake;
  } cases[] = {
      {false, false, "txlink -f txmake.tmp > txmakelink.log", false},
      {false, true, "txlink -f txmake.tmp", false},
      {true, false, "txlink -f txmake.tmp", true},
      {true, true, "txlink -f txmake.tmp", false},
  };
  for (const Case& c : cases) {
    ToolLog log("txmakelink.log", settings_of(c.captured, c.display), system_disk());
    EXPECT_EQ(log.line("txlink -f txmake.tmp"), c.line);
    EXPECT_EQ(log.written_by_txmake(), c.by_txmake);
  }
}

// Opened at the first run, emptied then; each run's output after its head,
// with a line feed after an unfinished last line.
TEST(ToolLog, EachRunAfterItsHead) {
  TempDir dir;
  write_file("txmakecomp.log", "the last phase's\n");
  ToolLog log("txmakecomp.log", settings_of(true, false), system_disk());
  std::string error;
  ASSERT_TRUE(log.ready(error));
  Spool a, b, empty;
  spool_append(a, "a: warning\n");
  spool_append(b, "b said");
  EXPECT_TRUE(log.write("compile: a.c\n", a, error));
  EXPECT_TRUE(log.ready(error));
  EXPECT_TRUE(log.write("compile: b.c\n", b, error));
  EXPECT_TRUE(log.write("compile: c.c\n", empty, error));
  EXPECT_TRUE(log.close(error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(read_file("txmakecomp.log"), "compile: a.c\na: warning\ncompile: b.c\nb said\ncompile: c.c\n");
}

// A log that cannot be opened says why once; no run is ready after it.
TEST(ToolLog, ALogThatCannotBeOpened) {
  TempDir dir;
  std::filesystem::create_directory("txmakeasm.log");
  ToolLog log("txmakeasm.log", settings_of(true, false), system_disk());
  std::string error;
  EXPECT_FALSE(log.ready(error));
  EXPECT_EQ(error, "txmake: cannot open txmakeasm.log: Is a directory\n");
  std::string again;
  EXPECT_FALSE(log.ready(again));
  EXPECT_EQ(again, "");
  EXPECT_TRUE(log.close(again));
}

// A write that fails cuts that run short and closes the log: later runs
// are not ready, and the output of runs still going on is dropped.
TEST(ToolLog, AWriteThatFails) {
  TempDir dir;
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit size = {16, 16};
    setrlimit(RLIMIT_FSIZE, &size);
    ToolLog log("txmakecomp.log", settings_of(true, false), system_disk());
    std::string error;
    Spool big;
    spool_append(big, std::string(100, 'x'));
    int code = 0;
    if (!log.ready(error)) code |= 1;
    if (log.write("compile: a.c\n", big, error)) code |= 2;
    if (error != "txmake: cannot write txmakecomp.log: File too large\n") code |= 4;
    std::string later;
    if (!log.write("compile: b.c\n", big, later) || !later.empty()) code |= 8;
    if (log.ready(later)) code |= 16;
    if (!log.close(later)) code |= 32;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the bits of the checks that failed";
  EXPECT_EQ(read_file("txmakecomp.log").size(), 16u);
}

}  // namespace
