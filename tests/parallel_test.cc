// The parallel mode (-jN) end to end. The stand-ins note how many runs go on
// at once and can wait for one another, so that concurrency and the order in
// which runs end are shown without timing anything: a run that waits in vain
// says so in the calls after 20 s, and the row fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <sched.h>
#include <sstream>

#include "sandbox.h"
#include "test_files.h"

namespace {

const std::string compile_failed =
    "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n";

using Env = std::vector<std::pair<std::string, std::string>>;

struct File {
  std::string path;
  std::string content;
  int time = 0;
};

struct ParallelRow {
  const char* name;
  std::vector<File> files;
  std::vector<std::string> args;
  Env env;
  std::string output;               // after the banner
  std::vector<std::string> calls;   // in any order
  std::vector<std::string> after;   // every file left: "path", or "path=content"
  int exit;
  std::string err = "";
  int at_most = 0;  // no more runs than this at once
};

void PrintTo(const ParallelRow& row, std::ostream* os) { *os << row.name; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<File> sources(std::string makefile, const std::vector<std::string>& names) {
  std::vector<File> files = {{"p.m", makefile}};
  for (const std::string& name : names) files.push_back({name, ""});
  return files;
}

std::string compile_block(const std::vector<std::string>& names) {
  std::string text = "[compile]\n";
  for (const std::string& name : names) text += name + "\n";
  return text;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> abcd = {"a.c", "b.c", "c.c", "d.c"};
const std::vector<std::string> abcd_calls = {"txcc a.c", "txcc b.c", "txcc c.c", "txcc d.c"};
const std::vector<std::string> abcd_built = {"p.m", "a.c", "b.c", "c.c", "d.c", "a.o", "b.o", "c.o", "d.o"};
const std::string megabyte_of_zeros(1 << 20, '\0');

class Parallel : public testing::TestWithParam<ParallelRow> {};

TEST_P(Parallel, Run) {
  const ParallelRow& row = GetParam();
  Sandbox box;
  for (const File& file : row.files) box.write(file.path, file.content, file.time);
  Env env = row.env;
  env.push_back({"STANDIN_TRACK", "1"});
  RunResult result = run_txmake_in(box, row.args, env);

  EXPECT_EQ(result.out, banner + row.output);
  std::vector<std::string> calls = lines(box.calls()), expected = row.calls;
  std::sort(calls.begin(), calls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(result.status, row.exit);
  EXPECT_EQ(result.err, row.err);
  EXPECT_TRUE(processes_gone(box.waiting_processes())) << "a process that a tool started is still running";
  for (const std::string& peak : lines(read_file(box.root / "calls.peak"))) {
    EXPECT_LE(std::stoi(peak), row.at_most) << "runs at once";
  }
  expect_files(box, row.after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Parallel,
    testing::Values(
        ParallelRow{"four_at_once", sources(compile_block(abcd), abcd), {"-j4", "p"},
                    {{"STANDIN_GATHER", "txcc:a.c=4 txcc:b.c=4 txcc:c.c=4 txcc:d.c=4"}}, "", abcd_calls,
                    with(abcd_built, {"txmakecomp.log"}), 0, "", 4},
        // The count as make users write it: a word of digits after -j or
        // --jobs, or after '='.
        ParallelRow{"four_at_once_j_space_4", sources(compile_block(abcd), abcd), {"-j", "4", "p"},
                    {{"STANDIN_GATHER", "txcc:a.c=4 txcc:b.c=4 txcc:c.c=4 txcc:d.c=4"}}, "", abcd_calls,
                    with(abcd_built, {"txmakecomp.log"}), 0, "", 4},
        ParallelRow{"four_at_once_jobs_space_4", sources(compile_block(abcd), abcd), {"p", "--jobs", "4"},
                    {{"STANDIN_GATHER", "txcc:a.c=4 txcc:b.c=4 txcc:c.c=4 txcc:d.c=4"}}, "", abcd_calls,
                    with(abcd_built, {"txmakecomp.log"}), 0, "", 4},
        ParallelRow{"four_at_once_jobs_equals_4", sources(compile_block(abcd), abcd), {"--jobs=4", "p"},
                    {{"STANDIN_GATHER", "txcc:a.c=4 txcc:b.c=4 txcc:c.c=4 txcc:d.c=4"}}, "", abcd_calls,
                    with(abcd_built, {"txmakecomp.log"}), 0, "", 4},
        // b.c ends before a.c: the log holds each run's output whole, in the
        // order the runs ended, each after its announcement.
        ParallelRow{"never_more_than_asked", sources(compile_block(abcd), abcd), {"-j2", "p"},
                    {{"STANDIN_GATHER", "txcc:a.c=2 txcc:b.c=2"}, {"STANDIN_AFTER", "txcc:a.c=b.c txcc:c.c=a.c"}}, "",
                    abcd_calls, with(abcd_built, {"txmakecomp.log"}), 0, "", 2},
        ParallelRow{"log_whole_in_order_of_ending", sources(compile_block({"a.c", "b.c"}), {"a.c", "b.c"}),
                    {"-j2", "p"},
                    {{"STANDIN_GATHER", "txcc:a.c=2 txcc:b.c=2"}, {"STANDIN_AFTER", "txcc:a.c=b.c"},
                     {"STANDIN_FLOOD", "txcc:b.c=1048576"}, {"STANDIN_STDERR", "txcc:a.c txcc:b.c"}},
                    "", {"txcc b.c", "txcc a.c"},
                    {"p.m", "a.c", "b.c", "a.o", "b.o",
                     "txmakecomp.log=compile: b.c\ntxcc output for b.c\n" + megabyte_of_zeros +
                         "\ncompile: a.c\ntxcc output for a.c\n"},
                    0, "txcc diagnostics for b.c\ntxcc diagnostics for a.c\n", 2},
        ParallelRow{"display_shows_each_run_whole_when_it_ends",
                    sources(compile_block({"a.c", "gone.c", "b.c"}) + "[link]\na.o\n", {"a.c", "b.c"}),
                    {"-d", "-j3", "p"},
                    {{"STANDIN_GATHER", "txcc:a.c=2 txcc:b.c=2"}, {"STANDIN_AFTER", "txcc:a.c=b.c"},
                     {"STANDIN_STDERR", "txcc:a.c"}},
                    "compile: file gone.c not found\ncompile: b.c\ntxcc output for b.c\ncompile: a.c\ntxcc output for a.c\n"
                    "link: a.out\ntxlink output for txmake.tmp\n",
                    {"txcc a.c", "txcc b.c", "txlink -f txmake.tmp", "  txmake.tmp: a.o -o a.out |"},
                    {"p.m", "a.c", "b.c", "a.o", "b.o", "a.out"}, 0, "txcc diagnostics for a.c\n", 3},
        // Runs that write the same files wait for one another and then test
        // freshness afresh: as in serial mode, main.c listed twice and
        // main.cpp (the same main.o) are compiled once, and so are
        // src.old/a.c and src.old/b.c (both src.o).
        ParallelRow{"same_object_runs_never_overlap",
                    sources(compile_block({"main.c", "main.cpp", "main.c", "src.old/a.c", "src.old/b.c", "x.c"}),
                            {"main.c", "main.cpp", "src.old/a.c", "src.old/b.c", "x.c"}),
                    {"-j8", "p"}, {}, "", {"txcc main.c", "txcc src.old/a.c", "txcc x.c"},
                    {"p.m", "main.c", "main.cpp", "src.old/a.c", "src.old/b.c", "x.c", "main.o", "src.o", "x.o",
                     "txmakecomp.log"},
                    0,
                    "txmake: warning: main.c and main.cpp make the same object main.o (the object is the name up to its first dot, so a dot in a folder name counts)\n"
                    "txmake: warning: src.old/a.c and src.old/b.c make the same object src.o (the object is the name up to its first dot, so a dot in a folder name counts)\n",
                    8},
        ParallelRow{"failure_starts_nothing_more_and_is_reported_once",
                    sources(compile_block(abcd) + "[assemble]\nboot.s\n[link]\na.o\n", with(abcd, {"boot.s"})),
                    {"-j2", "p"},
                    {{"STANDIN_GATHER", "txcc:a.c=2 txcc:b.c=2"}, {"STANDIN_AFTER", "txcc:b.c=a.c"},
                     {"STANDIN_STATUS", "txcc:a.c=1 txcc:b.c=2"}},
                    compile_failed, {"txcc a.c", "txcc b.c"},
                    {"p.m", "a.c", "b.c", "c.c", "d.c", "boot.s", "a.err", "b.err", "txmakecomp.log"}, 1,
                    "p.m:2: error: a.c: txcc failed with exit status 1; standard output in txmakecomp.log, standard "
                    "error above\n"
                    "p.m:3: error: b.c: txcc failed with exit status 2; standard output in txmakecomp.log, standard "
                    "error above\n",
                    2},
        ParallelRow{"ignore_errors_goes_on", sources(compile_block(abcd) + "[link]\na.o\n", abcd),
                    {"-i", "-j3", "p"}, {{"STANDIN_STATUS", "txcc:a.c=1"}}, "",
                    with(abcd_calls, {"txlink -f txmake.tmp > txmakelink.log", "  txmake.tmp: a.o -o a.out |"}),
                    {"p.m", "a.c", "b.c", "c.c", "d.c", "a.err", "b.o", "c.o", "d.o", "a.out", "txmakecomp.log",
                     "txmakelink.log"},
                    0,
                    "p.m:2: warning: a.c: txcc failed with exit status 1, ignored (-i); standard output in "
                    "txmakecomp.log, standard error above\ntxmake: 1 compile failed and was ignored\n",
                    3},
        // Ctrl-C reaches txmake alone: it passes the signal on to every
        // running tool, waits for them all and starts nothing more.
        ParallelRow{"interrupt_with_several_running",
                    sources(compile_block(abcd) + "[link]\na.o\n", with(abcd, {"a.s", "d.s"})), {"-i", "-j3", "p"},
                    {{"STANDIN_GATHER", "txcc:a.c=3 txcc:b.c=3 txcc:c.c=3"},
                     {"STANDIN_SIGNAL", "txcc:a.c=WAIT txcc:b.c=WAIT txcc:c.c=GROUP-INT"}},
                    "", {"txcc a.c", "txcc b.c", "txcc c.c"}, {"p.m", "a.c", "b.c", "c.c", "d.c", "txmakecomp.log"}, 130,
                    "txmake: the build was interrupted by SIGINT\n", 3},
        ParallelRow{"terminate_with_several_running", sources(compile_block(abcd), abcd), {"-j4", "p"},
                    {{"STANDIN_GATHER", "txcc:a.c=4 txcc:b.c=4 txcc:c.c=4 txcc:d.c=4"},
                     {"STANDIN_SIGNAL", "txcc:a.c=WAIT txcc:b.c=WAIT txcc:c.c=WAIT txcc:d.c=DRIVER-TERM"}},
                    "", abcd_calls, {"p.m", "a.c", "b.c", "c.c", "d.c", "txmakecomp.log"}, 143,
                    "txmake: the build was interrupted by SIGTERM\n", 4}),
    [](const testing::TestParamInfo<ParallelRow>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// -j alone runs as many tools as the processors txmake may run on: with two
// in its affinity mask, two at once and never more.
TEST(ParallelJobs, PlainJFollowsTheAffinityMask) {
  cpu_set_t old_set, two;
  ASSERT_EQ(sched_getaffinity(0, sizeof old_set, &old_set), 0);
  CPU_ZERO(&two);
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &old_set)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  if (CPU_COUNT(&two) < 2) GTEST_SKIP() << "one processor only";
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);  // txmake inherits it

  Sandbox box;
  box.write("p.m", compile_block(abcd));
  for (const std::string& name : abcd) box.write(name, "");
  RunResult result = run_txmake_in(box, {"-j", "p"},
                                   {{"STANDIN_TRACK", "1"}, {"STANDIN_GATHER", "txcc:a.c=2 txcc:b.c=2 txcc:c.c=2"}});
  sched_setaffinity(0, sizeof old_set, &old_set);

  EXPECT_EQ(result.status, 0);
  std::vector<std::string> calls = lines(box.calls());
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, abcd_calls);  // a wait that timed out would be among them
  for (const std::string& peak : lines(read_file(box.root / "calls.peak"))) EXPECT_LE(std::stoi(peak), 2);
}

}  // namespace
