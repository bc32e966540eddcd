#include "driver/driver.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

#include "phases/run_state.h"
#include "test_files.h"

namespace {

std::string flags(const RunOptions& o) {
  std::string text;
  if (o.assemble) text += 'a';
  if (o.compile) text += 'c';
  if (o.display) text += 'd';
  if (o.force) text += 'f';
  if (o.ignore_errors) text += 'i';
  if (o.keep) text += 'k';
  if (o.link) text += 'l';
  return text;
}

TEST(SetOption, OnlySecondCharacterCounts) {
  struct Case {
    std::vector<const char*> arguments;
    const char* flags;
  } cases[] = {
      {{"-a", "-c", "-d", "-f", "-i", "-k", "-l"}, "acdfikl"},
      {{"-cl"}, "c"},
      {{"-C", "-x", "-", "-L"}, ""},
      {{"-k", "-k"}, "k"},
      {{"c", "proj"}, ""},
  };
  for (const auto& c : cases) {
    RunOptions options;
    for (const char* argument : c.arguments) set_option(options, argument);
    EXPECT_EQ(flags(options), c.flags);
  }
}

TEST(SetOption, JobCountFollowsTheJ) {
  int processors = usable_processors();
  struct Case {
    std::vector<const char*> arguments;
    int jobs;
  } cases[] = {
      {{}, 0},                       // serial
      {{"-j1"}, 1},                  // serial too
      {{"-j4"}, 4},
      {{"-j"}, processors},
      {{"-j0"}, processors},
      {{"-jx"}, processors},         // no digits: as -j
      {{"-j12x"}, 12},
      {{"-j8", "-j2"}, 2},           // the last one counts
      {{"-J4", "j4"}, 0},
  };
  for (const auto& c : cases) {
    RunOptions options;
    for (const char* argument : c.arguments) set_option(options, argument);
    EXPECT_EQ(options.jobs, c.jobs) << (c.arguments.empty() ? "" : c.arguments.back());
  }
  RunOptions huge;
  set_option(huge, "-j99999999999999999999");
  EXPECT_GE(huge.jobs, 1);
  EXPECT_LE(huge.jobs, 4096);  // bounded by the open file limit
}

TEST(InfoRequest, FirstExactHelpOrVersionDecides) {
  struct Case {
    std::vector<const char*> arguments;  // after the program name
    InfoRequest request;
  } cases[] = {
      {{}, InfoRequest::none},
      {{"--help"}, InfoRequest::help},
      {{"--version"}, InfoRequest::version},
      {{"proj", "-c", "--help"}, InfoRequest::help},
      {{"--version", "--help"}, InfoRequest::version},
      {{"--help", "--version"}, InfoRequest::help},
      {{"--helpme", "--Help", "--version=1", "-help", "--", "---help", "help"}, InfoRequest::none},
      {{"-c", "proj", "--compdb"}, InfoRequest::compdb},
      {{"--compdb", "--help"}, InfoRequest::compdb},
      {{"--version", "--compdb"}, InfoRequest::version},
      {{"--compdb=x", "--Compdb", "-compdb"}, InfoRequest::none},
      {{"--trace", "--help", "--version"}, InfoRequest::version},  // the file is named --help
      {{"--trace=--help"}, InfoRequest::none},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"txmake"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(info_request(static_cast<int>(argv.size()), argv.data()), c.request) << argv.size();
  }
}

// The last --trace decides; --trace takes the next argument, whatever it is.
TEST(TraceRequest, TheLastOneAndItsFile) {
  struct Case {
    std::vector<const char*> arguments;  // after the program name
    bool named;
    const char* file;  // nullptr: no trace
  } cases[] = {
      {{"proj"}, true, nullptr},
      {{"--trace", "t.json", "proj"}, true, "t.json"},
      {{"proj", "--trace=t.json"}, true, "t.json"},
      {{"--trace=a", "--trace", "b"}, true, "b"},
      {{"--trace", "--trace", "x"}, true, "--trace"},
      {{"--trace", "-c"}, true, "-c"},
      {{"proj", "--trace"}, false, nullptr},
      {{"--trace=a", "--trace="}, false, nullptr},
      {{"--trace="}, false, nullptr},
      {{"--tracefile", "--Trace", "x", "-trace", "y"}, true, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"txmake"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    RunOptions options;
    EXPECT_EQ(trace_request(options, static_cast<int>(argv.size()), argv.data()), c.named) << argv.size();
    EXPECT_EQ(options.trace, c.file != nullptr) << argv.size();
    if (c.file) {
      EXPECT_EQ(options.trace_file, c.file);
    }
  }
}

struct CleanUpCase {
  const char* name;
  std::vector<const char*> compile_entries;
  bool keep;
  std::vector<const char*> files_before;
  std::vector<const char*> files_after;
};

void PrintTo(const CleanUpCase& c, std::ostream* os) { *os << c.name; }

class CleanUpTest : public testing::TestWithParam<CleanUpCase> {};

TEST_P(CleanUpTest, DeletesIntermediateFilesButNeverASource) {
  const CleanUpCase& c = GetParam();
  TempDir dir;
  for (const char* file : c.files_before) write_file(file, "x");
  RunState state;
  state.messages.console.out.fd = -1;
  state.messages.console.err.fd = -1;
  state.options.keep = c.keep;
  for (const char* entry : c.compile_entries) state.build.list(kind_compile).append(entry);
  clean_up(state);

  std::vector<std::string> left;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (e.is_regular_file()) left.push_back(std::filesystem::relative(e.path(), dir.path()).string());
  }
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected(c.files_after.begin(), c.files_after.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(queued_text(state.messages.console.out), "");
  EXPECT_TRUE(state.build.list(kind_compile).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CleanUpTest,
    testing::Values(
        CleanUpCase{"last_character_replaced", {"main.c", "util.cpp", "main"},
                    false, {"main.c", "main.s", "util.cpp", "util.cps", "util.s", "mais"},
                    {"main.c", "util.cpp", "util.s"}},
        CleanUpCase{"keep", {"main.c"}, true, {"main.c", "main.s"}, {"main.c", "main.s"}},
        CleanUpCase{"missing_file_in_subfolder", {"src/a.c"}, false, {"src/a.c"}, {"src/a.c"}},
        CleanUpCase{"trailing_blank_replaced", {"a.c "}, false, {"a.c", "a.cs", "a.s"}, {"a.c", "a.s"}},
        CleanUpCase{"assembler_source_listed_to_compile", {"boot.s"}, false, {"boot.s"}, {"boot.s"}},
        CleanUpCase{"sibling_source_listed_to_compile", {"main.c", "main.s", "x.c"}, false,
                    {"main.c", "main.s", "x.c", "x.s"}, {"main.c", "main.s", "x.c"}}),
    [](const testing::TestParamInfo<CleanUpCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(RunTxmake, UsageNamesTheProgramAsStarted) {
  RunState state;
  state.messages.console.out.fd = -1;
  state.messages.console.err.fd = -1;
  const char* argv[] = {"/opt/tx/bin/txmake-1.58", nullptr};
  EXPECT_EQ(run_txmake(state, 1, argv), 0);
  // The whole text is checked end to end; here, the name as started.
  const std::string& out = queued_text(state.messages.console.out);
  EXPECT_TRUE(out.starts_with(std::string(banner) + "Usage  : /opt/tx/bin/txmake-1.58 [ -options ] makefile\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 9);
}

TEST(RunTxmake, MakefileErrorsStopEveryPhase) {
  TempDir dir;
  write_file("p.mak", "[compile]\na.c\n[link]\na.o\n[wrong]\n");
  write_file("a.c", "");
  RunState state;
  state.messages.console.out.fd = -1;
  state.messages.console.err.fd = -1;
  const char* argv[] = {"txmake", "p", "missing", nullptr};
  EXPECT_EQ(run_txmake(state, 3, argv), 1);
  EXPECT_EQ(queued_text(state.messages.console.out), std::string(banner) +
                                   "\nERROR: Block type 'wrong' is not valid\n"
                                   "\nERROR: File missing not found\n");
  EXPECT_FALSE(std::filesystem::exists("txmake.tmp"));
  EXPECT_FALSE(std::filesystem::exists("a.o"));
}

}  // namespace
