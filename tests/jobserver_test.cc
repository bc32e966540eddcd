// txmake and make's jobserver, end to end with the GNU make of the machine
// (4.3 writes --jobserver-auth=R,W). txmake -j is a client of a make above
// it, and the server of its own tools without one.
//
// The stand-ins note how many runs go on at once (STANDIN_TRACK) across every
// build that shares the sandbox, and STANDIN_GATHER makes them wait until so
// many go on at once: a build that gets fewer slots than it should shows as a
// wait that timed out in the calls. jobserver-count, run by make after the
// builds, prints how many tokens the jobserver holds then; make itself says
// "INTERNAL: Exiting with N jobserver tokens available" when one was lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <unistd.h>

#include "sandbox.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

const char* const make_program = "/usr/bin/make";

const std::string unavailable_3_4 =
    "txmake: warning: jobserver unavailable: --jobserver-auth=3,4: descriptors not open (add '+' to the make rule "
    "that runs txmake); going on with txmake's own -j\n";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

void write_script(const Sandbox& box, const std::string& name, const std::string& text) {
  write_file(box.bin / name, text);
  fs::permissions(box.bin / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Takes every token the jobserver in MAKEFLAGS holds, counts them and puts
// them back (make's tokens are all '+').
const char* const jobserver_count = R"(#!/bin/sh
auth=${MAKEFLAGS##*--jobserver-auth=}
auth=${auth%% *}
r=${auth%,*} w=${auth#*,}
n=$(dd if=/dev/fd/$r bs=1 iflag=nonblock 2>/dev/null | wc -c)
head -c "$n" /dev/zero | tr '\0' + > /dev/fd/$w
echo "tokens: $n"
)";

// A project of compiles only, in folder dir of the sandbox, as p.m.
void write_project(const Sandbox& box, const std::string& dir, const std::vector<std::string>& sources) {
  std::string makefile = "[compile]\n";
  for (const std::string& source : sources) {
    makefile += source + "\n";
    box.write(dir + "/" + source, "");
  }
  box.write(dir + "/p.m", makefile);
}

std::vector<std::string> numbered(const std::string& prefix, int count, const std::string& suffix) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i) + suffix);
  return names;
}

// "tool:source=count" for each source: every run waits until count go on at once.
std::string gather(const std::string& tool, const std::vector<std::string>& sources, int count) {
  std::string items;
  for (const std::string& source : sources) items += tool + ":" + source + "=" + std::to_string(count) + " ";
  return items;
}

// Runs make in the sandbox's work folder with a clean environment (no
// MAKEFLAGS from whatever runs the tests) and descriptors 3 to 9 closed, so
// that make's pipe is 3,4.
std::string run_make(const Sandbox& box, const std::string& args, const Env& env, int* status) {
  std::string command = "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; env -i PATH='" + box.bin.string() +
                        ":/usr/bin:/bin' HOME='" + box.root.string() + "' LC_ALL=C STANDIN_CALLS='" +
                        (box.root / "calls").string() + "' STANDIN_TRACK=1";
  for (auto& [name, value] : env) command += " " + name + "='" + value + "'";
  command += " timeout 120 " + std::string(make_program) + " " + args;
  return run_in(box, command, status);
}

void expect_at_most(const Sandbox& box, int at_most) {
  int most = 0;
  for (const std::string& peak : lines(read_file(box.root / "calls.peak"))) most = std::max(most, std::stoi(peak));
  EXPECT_GT(most, 0) << "no run noted";
  EXPECT_LE(most, at_most) << "runs at once";
}

std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

struct UnderMakeRow {
  const char* name;
  int make_jobs;                       // make -jN above the builds
  std::vector<std::pair<std::string, std::vector<std::string>>> projects;  // folder, sources
  std::string rules;                   // the make rules; TXMAKE stands for txmake's path
  Env env;                             // for the stand-ins
  int at_most;                         // never more runs at once, in all builds together
  std::vector<std::string> output;     // lines of make's output (standard error with it), in any order
  std::vector<std::string> calls = {};  // in any order; empty: not checked beyond timeouts
};

void PrintTo(const UnderMakeRow& row, std::ostream* os) { *os << row.name; }

class UnderMake : public testing::TestWithParam<UnderMakeRow> {};

TEST_P(UnderMake, SharesMakesSlots) {
  const UnderMakeRow& row = GetParam();
  if (access(make_program, X_OK) != 0) GTEST_SKIP() << "no " << make_program;
  Sandbox box;
  write_script(box, "jobserver-count", jobserver_count);
  for (auto& [dir, sources] : row.projects) write_project(box, dir, sources);
  std::string rules = row.rules;
  for (size_t at; (at = rules.find("TXMAKE")) != std::string::npos;) rules.replace(at, 6, TXMAKE_BINARY);
  box.write("top.mk", rules);

  int status = 0;
  std::string output = run_make(box, "-s -j" + std::to_string(row.make_jobs) + " -f top.mk", row.env, &status);
  EXPECT_EQ(status, 0) << output;
  // txmake's banners come in front of everything else; the rest is compared.
  std::vector<std::string> got;
  for (const std::string& line : lines(output)) {
    if (banner.find(line) == std::string::npos) got.push_back(line);
  }
  EXPECT_EQ(sorted(got), sorted(row.output)) << output;  // no lost tokens, no warning
  std::string calls = box.calls();
  EXPECT_EQ(calls.find("timed out"), std::string::npos) << calls;
  if (!row.calls.empty()) {
    EXPECT_EQ(sorted(lines(calls)), sorted(row.calls));
  }
  expect_at_most(box, row.at_most);
  EXPECT_TRUE(processes_gone(box.waiting_processes())) << "a process that a tool started is still running";
}

const std::vector<std::string> forty_a = numbered("a", 40, ".c"), forty_b = numbered("b", 40, ".c");
const std::vector<std::string> eight = numbered("s", 8, ".c");

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnderMake,
    testing::Values(
        // make -j4 holds 3 tokens; its two recipes take one, and the two
        // builds share the two left: 4 at once in all, 3 once they gather.
        UnderMakeRow{"two_builds_share_four_slots", 4, {{"A", forty_a}, {"B", forty_b}},
                     "all: a b\n\t+jobserver-count\n"
                     "a:\n\t+cd A && TXMAKE -j p\n"
                     "b:\n\t+cd B && TXMAKE -j p\n",
                     {{"STANDIN_GATHER", gather("txcc", with(forty_a, forty_b), 3)}}, 4, {"tokens: 3"}},
        // An explicit -j2 is a limit even when make has more to give.
        UnderMakeRow{"never_more_than_an_explicit_n", 8, {{"A", eight}},
                     "all: a\n\t+jobserver-count\n"
                     "a:\n\t+cd A && TXMAKE -j2 p\n",
                     {{"STANDIN_GATHER", gather("txcc", eight, 2)}}, 2, {"tokens: 7"}},
        // The runs that held tokens when one was killed give them all back.
        UnderMakeRow{"killed_tool_gives_its_token_back", 4, {{"A", {"a.c", "b.c", "c.c", "d.c"}}},
                     "all: a\n\t+jobserver-count\n"
                     "a:\n\t+cd A && TXMAKE -j p >/dev/null; echo \"txmake exit $$?\"\n",
                     {{"STANDIN_GATHER", gather("txcc", {"a.c", "b.c", "c.c", "d.c"}, 4)},
                      {"STANDIN_SIGNAL", "txcc:b.c=KILL"}},
                     4,
                     {"Killed", "txmake exit 1", "tokens: 3",
                      "p.m:3: error: b.c: txcc failed with exit status 137; standard output in txmakecomp.log, "
                      "standard error above"}},  // "Killed": the tool's shell, on txmake's stderr
        // make -j2 holds one token, and b keeps it until txmake has ended:
        // txmake runs a.c in its own slot and waits for a token for b.c when
        // a.c sends it SIGTERM. b.c never starts, and the token b gives back
        // is the only one there.
        UnderMakeRow{"stop_signal_while_waiting_for_a_token", 2, {{"A", {"a.c", "b.c"}}},
                     "all: a b\n\t+jobserver-count\n"
                     "a:\n\t+timeout 20 sh -c 'until [ -e b.started ]; do sleep 0.01; done'; "
                     "cd A && TXMAKE -j p >/dev/null; echo \"txmake exit $$?\"; touch ../a.done\n"
                     "b:\n\ttouch b.started; timeout 30 sh -c 'until [ -e a.done ]; do sleep 0.01; done'\n",
                     {{"STANDIN_SIGNAL", "txcc:a.c=DRIVER-TERM"}}, 1, {"txmake: the build was interrupted by SIGTERM", "txmake exit 143", "tokens: 1"},
                     {"txcc a.c"}},
        // make closes its descriptors in a recipe without '+': txmake says so
        // once and goes on with its own -j2.
        UnderMakeRow{"recipe_without_plus_warns_once", 4, {{"A", eight}},
                     "all: a\n\t+jobserver-count\n"
                     "a:\n\tcd A && TXMAKE -j2 p\n",
                     {{"STANDIN_GATHER", gather("txcc", eight, 2)}}, 2,
                     {unavailable_3_4.substr(0, unavailable_3_4.size() - 1), "tokens: 3"}}),
    [](const testing::TestParamInfo<UnderMakeRow>& info) { return std::string(info.param.name); });

// txmake -jN with no make above serves N slots to its tools: a tool that is
// a make sub-build of 8 steps runs them in the slots txmake does not use.
struct SubBuildRow {
  const char* name;
  int jobs;
  std::vector<std::string> sources;
  int gathered;  // the leaf steps wait until this many go on at once
};

void PrintTo(const SubBuildRow& row, std::ostream* os) { *os << row.name; }

class SubBuilds : public testing::TestWithParam<SubBuildRow> {};

TEST_P(SubBuilds, ShareTxmakesSlots) {
  const SubBuildRow& row = GetParam();
  if (access(make_program, X_OK) != 0) GTEST_SKIP() << "no " << make_program;
  Sandbox box;
  // txcc is make, reading -j and the jobserver from MAKEFLAGS alone (a -j of
  // its own would make it leave the jobserver); each step is a stand-in txasm.
  write_script(box, "txcc", R"(#!/bin/sh
for arg; do src=$arg; done
stem=${src%.*}
)" + std::string(make_program) + R"( -s -f sub.mk STEM="$stem" || exit 1
echo "object of $src" > "$stem.o"
: > "$stem.err"
)");
  box.write("sub.mk",
            "all: $(foreach n,1 2 3 4 5 6 7 8,$(STEM)-$(n).o)\n"
            "$(STEM)-%.o:\n\tsh -c 'txasm $(STEM)-$*.s'\n");  // the stand-in wants to be started through sh -c
  write_project(box, ".", row.sources);
  std::vector<std::string> leaves, calls;
  for (const std::string& source : row.sources) {
    std::string stem = source.substr(0, source.find('.'));
    for (const std::string& leaf : numbered(stem + "-", 8, ".s")) {
      leaves.push_back(leaf);
      calls.push_back("txasm " + leaf);
    }
  }
  RunResult result = run_txmake_in(box, {"-j" + std::to_string(row.jobs), "p"},
                                   {{"STANDIN_TRACK", "1"}, {"STANDIN_GATHER", gather("txasm", leaves, row.gathered)}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, banner);
  EXPECT_EQ(result.err, "");
  std::string log = read_file(box.work / "txmakecomp.log");
  EXPECT_EQ(log.find("jobserver"), std::string::npos) << log;  // make found it and lost no token
  EXPECT_EQ(sorted(lines(box.calls())), sorted(calls));
  expect_at_most(box, row.jobs);
}

INSTANTIATE_TEST_SUITE_P(Rows, SubBuilds,
                         testing::Values(
                             // One sub-build alone gets all four slots.
                             SubBuildRow{"one_sub_build_gets_every_slot", 4, {"a.c"}, 4},
                             // Two sub-builds in -j3: two in the slots of their runs, one on the token left.
                             SubBuildRow{"two_sub_builds_share_the_token_left", 3, {"a.c", "b.c"}, 3},
                             SubBuildRow{"four_sub_builds_never_more_than_four", 4, {"a.c", "b.c", "c.c", "d.c"},
                                         4}),
                         [](const testing::TestParamInfo<SubBuildRow>& info) { return std::string(info.param.name); });

// What the tools find in MAKEFLAGS and among their descriptors: the server's
// two ends with -jN, and the environment exactly as it was without.
struct EnvironmentRow {
  const char* name;
  std::vector<std::string> args;
  Env env;
  std::string makeflags;  // R and W stand for the server's descriptors; "unset": none
  std::string err = "";
};

void PrintTo(const EnvironmentRow& row, std::ostream* os) { *os << row.name; }

class ToolEnvironment : public testing::TestWithParam<EnvironmentRow> {};

TEST_P(ToolEnvironment, IsAsItWasOrCarriesTheServer) {
  const EnvironmentRow& row = GetParam();
  Sandbox box;
  write_script(box, "txcc", R"(#!/bin/sh
for arg; do src=$arg; done
echo "object of $src" > "${src%.*}.o"
: > "${src%.*}.err"
printf '%s\n' "${MAKEFLAGS-unset}" >> "$STANDIN_CALLS.env"
for fd in /proc/$$/fd/*; do [ -p "$fd" ] && printf '%s\n' "${fd##*/}"; done >> "$STANDIN_CALLS.pipes"
exit 0
)");
  write_project(box, ".", {"a.c"});
  RunResult result = run_txmake_in(box, row.args, row.env);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, row.err);
  std::string makeflags = read_file(box.root / "calls.env");
  ASSERT_FALSE(makeflags.empty());
  makeflags.pop_back();
  std::string expected = row.makeflags;
  size_t auth = makeflags.find("--jobserver-auth=");
  if (expected.find("R,W") != std::string::npos) {
    ASSERT_NE(auth, std::string::npos) << makeflags;
    std::string fds = makeflags.substr(auth + 17);
    fds = fds.substr(0, fds.find(' '));
    expected.replace(expected.find("R,W"), 3, fds);
    // The tool has both ends open, as pipes.
    std::vector<std::string> pipes = lines(read_file(box.root / "calls.pipes"));
    EXPECT_NE(std::find(pipes.begin(), pipes.end(), fds.substr(0, fds.find(','))), pipes.end()) << fds;
    EXPECT_NE(std::find(pipes.begin(), pipes.end(), fds.substr(fds.find(',') + 1)), pipes.end()) << fds;
  }
  EXPECT_EQ(makeflags, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ToolEnvironment,
    testing::Values(EnvironmentRow{"serial_leaves_it_unset", {"p"}, {}, "unset"},
                    EnvironmentRow{"serial_leaves_it_as_it_was", {"p"}, {{"MAKEFLAGS", "k -- X=1"}}, "k -- X=1"},
                    EnvironmentRow{"j1_is_serial", {"-j1", "p"}, {}, "unset"},
                    EnvironmentRow{"server_of_four", {"-j4", "p"}, {}, " -j4 --jobserver-auth=R,W"},
                    EnvironmentRow{"server_keeps_the_other_flags", {"-j2", "p"}, {{"MAKEFLAGS", "k -- X=1"}},
                                   "k -j2 --jobserver-auth=R,W -- X=1"},
                    // A jobserver that cannot be used is replaced by txmake's own.
                    EnvironmentRow{"server_in_place_of_one_unusable", {"-j2", "p"},
                                   {{"MAKEFLAGS", " -j8 --jobserver-auth=3,4"}}, "-j8 -j2 --jobserver-auth=R,W",
                                   unavailable_3_4}),
    [](const testing::TestParamInfo<EnvironmentRow>& info) { return std::string(info.param.name); });

// MAKEFLAGS names descriptors that are not open (run_txmake_in closes all
// above 2): one line on standard error, and the build goes on with -j2.
TEST(JobserverUnavailable, WarnsOnceAndGoesOnWithItsOwnJ) {
  Sandbox box;
  write_project(box, ".", {"a.c", "b.c", "c.c", "d.c"});
  RunResult result =
      run_txmake_in(box, {"-j2", "p"},
                    {{"MAKEFLAGS", " -j4 --jobserver-auth=3,4"},
                     {"STANDIN_TRACK", "1"},
                     {"STANDIN_GATHER", gather("txcc", {"a.c", "b.c", "c.c", "d.c"}, 2)}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, banner);
  EXPECT_EQ(result.err, unavailable_3_4);
  EXPECT_EQ(box.calls().find("timed out"), std::string::npos) << box.calls();
  expect_at_most(box, 2);
}

}  // namespace
