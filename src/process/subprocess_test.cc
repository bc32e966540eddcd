#include "process/subprocess.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "process/event_loop.h"
#include "process/suspend.h"

namespace {

void wait_until_ended(Subprocess& process) {
  WaitFor what;
  what.processes = {&process};
  unsigned signals = 0, suspends = suspend_count();
  while (!process.ended) wait_for(what, signals, suspends);
}

Subprocess run(const std::string& line, SpawnOptions options = {}) {
  options.capture = true;
  options.null_input = true;
  Subprocess process;
  EXPECT_TRUE(start_subprocess(process, line, options));
  wait_until_ended(process);
  finish_subprocess(process);
  return process;
}

TEST(Subprocess, GathersBothStreamsAndTheStatus) {
  struct Case {
    const char* line;
    const char* out;
    const char* err;
    int status;
    int signal;
  } cases[] = {
      {"echo out; echo err >&2", "out\n", "err\n", 0, 0},
      {"printf x; exit 3", "x", "", 3, 0},
      {"exit 130", "", "", 130, 0},  // only an exit status
      {"kill -s TERM $$", "", "", 128 + SIGTERM, SIGTERM},
      {"read line; echo \"[$line]\"", "[]\n", "", 0, 0},  // standard input is /dev/null
  };
  for (const Case& c : cases) {
    Subprocess process = run(c.line);
    EXPECT_EQ(spool_text(process.out), c.out) << c.line;
    EXPECT_EQ(spool_text(process.err), c.err) << c.line;
    EXPECT_EQ(exit_status(process), c.status) << c.line;
    EXPECT_EQ(killing_signal(process), c.signal) << c.line;
  }
}

// Merged, both streams arrive in one pipe, in the order written.
TEST(Subprocess, MergedStreamsKeepTheirOrder) {
  SpawnOptions merged;
  merged.merge = true;
  Subprocess process = run("echo 1; echo 2 >&2; echo 3", merged);
  EXPECT_EQ(spool_text(process.out), "1\n2\n3\n");
  EXPECT_TRUE(process.err.empty());
}

TEST(Subprocess, ManyMegabytesWhileOthersRun) {
  SpawnOptions capture;
  capture.capture = true;
  Subprocess big, small;
  ASSERT_TRUE(start_subprocess(big, "head -c 3000000 /dev/zero; head -c 1000000 /dev/zero >&2", capture));
  ASSERT_TRUE(start_subprocess(small, "echo small", capture));
  WaitFor what;
  what.processes = {&big, &small};
  unsigned signals = 0, suspends = suspend_count();
  while (!big.ended || !small.ended) wait_for(what, signals, suspends);
  EXPECT_EQ(spool_text(big.out), std::string(3000000, '\0'));
  EXPECT_GT(big.out.in_file, 0u) << "beyond its first part, output is kept in a file";
  EXPECT_LE(big.out.memory.size(), spool_memory_limit);
  EXPECT_EQ(spool_text(big.err), std::string(1000000, '\0'));
  EXPECT_EQ(spool_text(small.out), "small\n");
  finish_subprocess(big);
  finish_subprocess(small);
}

// A tool that leaves a child behind holding its pipes has still ended: the
// wait goes by the process, not by the end of its output.
TEST(Subprocess, EndsWithTheShellNotWithItsPipes) {
  auto start = std::chrono::steady_clock::now();
  Subprocess process = run("echo before; sleep 30 & exit 0");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(spool_text(process.out), "before\n");
  EXPECT_EQ(exit_status(process), 0);
  ::kill(-process.pid, SIGKILL);  // the sleep, in the process group of the shell
}

TEST(Subprocess, CommandThatCannotRunIsAFailure) {
  Subprocess process = run("/nonexistent/tool");
  EXPECT_EQ(exit_status(process), 127);
  EXPECT_NE(spool_text(process.err).find("/nonexistent/tool"), std::string::npos);
}

// A stopped tool is seen as stopped; a signal for it is followed by
// SIGCONT, so that it takes effect.
TEST(Subprocess, SignalReachesAStoppedTool) {
  SpawnOptions capture;
  capture.capture = true;
  Subprocess process;
  ASSERT_TRUE(start_subprocess(process, "kill -s STOP $$; echo continued", capture));
  WaitFor what;
  what.processes = {&process};
  unsigned signals = 0, suspends = suspend_count();
  Woken woken;
  while (!woken.stopped && !process.ended) woken = wait_for(what, signals, suspends);
  ASSERT_FALSE(process.ended);
  EXPECT_EQ(process.stopped_by, SIGSTOP);
  signal_group(process, SIGTERM);
  while (!process.ended) wait_for(what, signals, suspends);
  EXPECT_EQ(killing_signal(process), SIGTERM);
  finish_subprocess(process);
}

// The tool starts in a group of its own, with no signal blocked, keeps the
// descriptors it is given and no other of txmake's.
TEST(Subprocess, ToolStartsClean) {
  int kept[2], other[2];
  ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(other, O_CLOEXEC), 0);
  SpawnOptions options;
  options.keep_fds = {kept[1]};
  std::string line = "read -r _ _ _ _ group _ < /proc/$$/stat; [ \"$group\" = $$ ] && echo own-group; "
                     // read by the shell itself: a shell blocks signals while it forks
                     "while IFS= read -r l; do case $l in SigBlk*) echo \"$l\";; esac; done < /proc/$$/status; "
                     "[ -e /proc/$$/fd/" + std::to_string(kept[1]) + " ] && echo kept; "
                     "[ -e /proc/$$/fd/" + std::to_string(other[1]) + " ] || echo closed";
  Subprocess process = run(line, options);
  EXPECT_EQ(spool_text(process.out), "own-group\nSigBlk:\t0000000000000000\nkept\nclosed\n");
  for (int fd : {kept[0], kept[1], other[0], other[1]}) ::close(fd);
}

}  // namespace
