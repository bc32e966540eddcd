// The threaded probe end to end: a phase probed over several threads makes
// the same calls as one probed by a single thread, also when tools write what
// later sources of the phase depend on (their decisions are taken again when
// such a tool ends).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sandbox.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct ProbeRow {
  const char* name;
  bool header_exists;  // gen.h is there before the run
  Env env;             // what the tools do
  std::vector<std::string> args;
  std::string calls;   // "" when only the threaded and the serial calls are compared
  int z_object_time = 10;  // z.c's time is 0
};

void PrintTo(const ProbeRow& row, std::ostream* os) { *os << row.name; }

// 160 sources in four folders, every one fresh by its own time; the first,
// a.c, has no object. Every eighth source's dependency file names gen.h,
// and z.c's too, so that a phase probed over threads meets gen.h in several
// threads.
void write_project(const Sandbox& box, const ProbeRow& row) {
  std::string makefile = "[compile]\na.c\n";
  const char* folders[] = {"", "one/", "two/", "one/three/"};
  for (int i = 0; i < 160; ++i) {
    std::string stem = std::string(folders[i / 40]) + "s" + std::to_string(i);
    makefile += stem + ".c\n";
    box.write(stem + ".c", "", 0);
    box.write(stem + ".o", "", 10);
    if (i % 8 == 0) box.write(stem + ".d", stem + ".o: " + stem + ".c gen.h\n", 10);
  }
  makefile += "z.c\n";
  box.write("p.m", makefile);
  box.write("a.c", "", 0);
  box.write("z.c", "", 0);
  box.write("z.o", "", row.z_object_time);
  box.write("z.d", "z.o: z.c gen.h\n", 10);
  if (row.header_exists) box.write("gen.h", "", 5);
}

std::string calls_with(const ProbeRow& row, const char* threads) {
  Sandbox box;
  write_project(box, row);
  Env env = row.env;
  env.push_back({"TXMAKE_PROBE_THREADS", threads});
  RunResult result = run_txmake_in(box, row.args, env);
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  return box.calls();
}

class Probe : public testing::TestWithParam<ProbeRow> {};

TEST_P(Probe, ThreadedCallsAreTheSerialCalls) {
  const ProbeRow& row = GetParam();
  std::string serial = calls_with(row, "1");
  if (!row.calls.empty()) {
    EXPECT_EQ(serial, row.calls);
  }
  for (const char* threads : {"2", "4", "16"}) EXPECT_EQ(calls_with(row, threads), serial) << threads << " threads";
}

std::string every_source_but_a() {
  std::string calls;
  const char* folders[] = {"", "one/", "two/", "one/three/"};
  for (int i = 0; i < 160; i += 8) calls += "txcc " + std::string(folders[i / 40]) + "s" + std::to_string(i) + ".c > txmakecomp.log\n";
  return calls;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Probe,
    testing::Values(
        // Every source naming gen.h waits for it; a.c's tool makes it, after
        // which they are decided again and run, as gen.h is newer than their objects.
        ProbeRow{"early_tool_makes_a_header", false, {{"STANDIN_TOUCH", "txcc:a.c=gen.h"}}, {"-c", "p"},
                 "txcc a.c > txmakecomp.log\n" + every_source_but_a() + "txcc z.c > txmakecomp.log\n"},
        ProbeRow{"early_tool_makes_a_header_j1", false, {{"STANDIN_TOUCH", "txcc:a.c=gen.h"}}, {"-j1", "-c", "p"},
                 "txcc a.c > txmakecomp.log\n" + every_source_but_a() + "txcc z.c > txmakecomp.log\n"},
        // gen.h is there and older than every object; a.c's tool touches it.
        ProbeRow{"early_tool_touches_a_header", true, {{"STANDIN_TOUCH", "txcc:a.c=gen.h"}}, {"-c", "p"}, ""},
        ProbeRow{"early_tool_touches_a_header_j1", true, {{"STANDIN_TOUCH", "txcc:a.c=gen.h"}}, {"-j1", "-c", "p"}, ""},
        // z.o is older than z.c, so z.c is planned to run; a.c's tool makes
        // z.o new, and z.c, decided again, does not run.
        ProbeRow{"early_tool_makes_a_later_object_new", true, {{"STANDIN_TOUCH", "txcc:a.c=z.o"}}, {"-c", "p"},
                 "txcc a.c > txmakecomp.log\n", -5},
        // Nothing is written that another source depends on.
        ProbeRow{"tools_write_only_their_own_files", true, {}, {"-c", "p"}, "txcc a.c > txmakecomp.log\n"}),
    [](const testing::TestParamInfo<ProbeRow>& info) { return std::string(info.param.name); });

}  // namespace
