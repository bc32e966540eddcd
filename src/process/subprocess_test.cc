#include "process/subprocess.h"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

namespace {

Subprocess run(const std::string& line) {
  Subprocess process;
  EXPECT_TRUE(start_subprocess(process, line, true));
  std::vector<Subprocess*> running = {&process};
  unsigned seen = 0;
  while (!process.ended) wait_for_processes(running, seen);
  close_pipes(process);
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
    EXPECT_EQ(process.output[0], c.out) << c.line;
    EXPECT_EQ(process.output[1], c.err) << c.line;
    EXPECT_EQ(exit_status(process), c.status) << c.line;
    EXPECT_EQ(killing_signal(process), c.signal) << c.line;
  }
}

TEST(Subprocess, ManyMegabytesWhileOthersRun) {
  Subprocess big, small;
  ASSERT_TRUE(start_subprocess(big, "head -c 3000000 /dev/zero; head -c 1000000 /dev/zero >&2", true));
  ASSERT_TRUE(start_subprocess(small, "echo small", true));
  std::vector<Subprocess*> running = {&big, &small};
  unsigned seen = 0;
  while (!big.ended || !small.ended) wait_for_processes(running, seen);
  EXPECT_EQ(big.output[0], std::string(3000000, '\0'));
  EXPECT_EQ(big.output[1], std::string(1000000, '\0'));
  EXPECT_EQ(small.output[0], "small\n");
}

// A tool that leaves a child behind holding its pipes has still ended: the
// wait goes by the process, not by the end of its output.
TEST(Subprocess, EndsWithTheShellNotWithItsPipes) {
  auto start = std::chrono::steady_clock::now();
  Subprocess process;
  ASSERT_TRUE(start_subprocess(process, "echo before; sleep 30 & exit 0", true));
  std::vector<Subprocess*> running = {&process};
  unsigned seen = 0;
  while (!process.ended) wait_for_processes(running, seen);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(process.output[0], "before\n");
  EXPECT_EQ(exit_status(process), 0);
  ::kill(-process.pid, SIGKILL);  // the sleep, in the process group of the shell
  close_pipes(process);
}

TEST(Subprocess, CommandThatCannotRunIsAFailure) {
  Subprocess process = run("/nonexistent/tool");
  EXPECT_EQ(exit_status(process), 127);
  EXPECT_NE(process.output[1].find("/nonexistent/tool"), std::string::npos);
}

}  // namespace
