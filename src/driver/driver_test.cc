#include "driver/driver.h"

#include <algorithm>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "memory_disk.h"
#include "phases/run_state.h"
#include "test_files.h"

namespace {

// The banner as a run prints it.
const std::string printed_banner =
    "txmake Tarvex Maker version 1.58 (13 Sep 2003)\n"
    "Build driver for the txcc, txasm and txlink cross toolchain\n";

// What the run says stays in its channels, for the test to read.
void keep_output(RunState& state) {
  // With a negative descriptor the text stays queued, where queued_text finds it. run_txmake
  // counts unsent output as lost only when the descriptor is not negative, so a run can still
  // return 0.
  state.messages.console.out.fd = -1;
  state.messages.console.err.fd = -1;
}

// The letters come out in alphabetical order whatever the order of the arguments, so the expected
// strings must be written that way. Options without a letter here, such as the job count, go
// unnoticed.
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

// The array has no closing null pointer, unlike the one main gets, so the parser has to go by the
// count. The array is gone on return, but the strings it pointed to belong to the caller.
CommandLine parse(const std::vector<const char*>& arguments) {
  std::vector<const char*> argv = {"txmake"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// "-cl" sets compile alone, because what follows the letter is not read as more options. Capitals
// set nothing, and neither does a lone dash or a word without one.
TEST(CommandLine, OnlySecondCharacterCounts) {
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
  for (const auto& c : cases) EXPECT_EQ(flags(parse(c.arguments).options), c.flags);
}

// Runs check in a child process whose affinity mask holds only the first
// `count` processors of this one's; gives the child's exit status.
int with_processors(int count, const std::function<int()>& check) {
  // The mask is computed before the fork but applied in the child alone, so the test process keeps
  // all its processors.
  cpu_set_t mine, fewer;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return -1;
  CPU_ZERO(&fewer);
  // Takes the lowest-numbered processors that are allowed: a mask of 2, 3 and 5 with a count of 2
  // gives 2 and 3. The numbers need not start at 0.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) {
      CPU_SET(cpu, &fewer);
      ++taken;
    }
  }
  pid_t pid = fork();
  // The child leaves by _exit so that it neither runs the test program's exit handlers nor flushes
  // its copy of buffered output. 99 says that the mask could not be set; it cannot be mistaken for
  // a number of mismatches, as the table of cases is far shorter.
  if (pid == 0) _exit(sched_setaffinity(0, sizeof fewer, &fewer) == 0 ? check() : 99);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1, which the caller sees as a failure
  // too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CommandLine, JobCountFollowsTheJ) {
  constexpr int processors = -1;  // as many as txmake may run on
  struct Case {
    std::vector<const char*> arguments;
    int jobs;
    bool number;
  } cases[] = {
      {{}, 0, false},                // serial
      {{"-j1"}, 1, true},            // serial too
      {{"-j4"}, 4, true},
      {{"-j"}, processors, false},
      {{"-j0"}, processors, false},
      {{"-jx"}, processors, false},  // no digits: as -j
      {{"-j12x"}, 12, true},
      {{"-j8", "-j2"}, 2, true},     // the last one counts
      {{"-J4", "j4"}, 0, false},
      // A word of digits after -j or --jobs alone is the count.
      {{"-j", "8"}, 8, true},
      {{"-j", "8", "p"}, 8, true},
      {{"-j", "x8"}, processors, false},  // a makefile named x8
      {{"-j", "0"}, processors, false},
      {{"--jobs", "5"}, 5, true},
      {{"--jobs"}, processors, false},
      {{"--jobs=3"}, 3, true},
      {{"--jobs="}, processors, false},
      {{"-j", "8", "--jobs=2"}, 2, true},
  };
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  // Run on one processor, and on two when there are two.
  for (int count = 1; count <= std::min(2, CPU_COUNT(&mine)); ++count) {
    int wrong = with_processors(count, [&] {
      int mismatches = 0;
      for (const auto& c : cases) {
        RunOptions options = parse(c.arguments).options;
        int jobs = c.jobs == processors ? count : c.jobs;
        if (options.jobs != jobs || options.jobs_number != c.number || options.jobs_given != (jobs > 0)) ++mismatches;
      }
      return mismatches;
    });
    EXPECT_EQ(wrong, 0) << "cases that went wrong on " << count << " processor(s)";
  }
  RunOptions huge = parse({"-j99999999999999999999"}).options;
  EXPECT_GE(huge.jobs, 1);
  EXPECT_LE(huge.jobs, 4096);  // bounded by the open file limit
}

TEST(CommandLine, FirstExactHelpOrVersionDecides) {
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
      {{"-h"}, InfoRequest::help},
      {{"proj", "-h", "--version"}, InfoRequest::help},
      {{"-hx", "-H"}, InfoRequest::none},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.arguments).request, c.request) << c.arguments.size();
}

// The last --trace decides; --trace takes the next argument, whatever it is.
TEST(CommandLine, TheLastTraceAndItsFile) {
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
    CommandLine line = parse(c.arguments);
    EXPECT_EQ(!line.trace_name_missing, c.named) << c.arguments.size();
    EXPECT_EQ(line.options.trace, c.file != nullptr) << c.arguments.size();
    if (c.file) {
      EXPECT_EQ(line.options.trace_file, c.file);
    }
  }
}

// Every argument that is no option names a makefile, in order; the file of
// --trace is not one, and an option is never one.
TEST(CommandLine, MakefilesAndUnknownOptionsInOrder) {
  struct Case {
    std::vector<const char*> arguments;
    std::vector<std::string> makefiles;
    std::vector<std::string> unknown;
  } cases[] = {
      {{"a", "-c", "b", "--explain", "c"}, {"a", "b", "c"}, {}},
      {{"--trace", "t.json", "p", "--trace=u", "q"}, {"p", "q"}, {}},
      {{"--trace", "p"}, {}, {}},
      {{"-x", "p", "--explian", "-x", "-", "--", "--help=all"}, {"p"}, {"-x", "--explian", "-", "--", "--help=all"}},
      {{"-cl", "-j12x", "-nope", "-d-"}, {}, {}},  // a known letter: the rest is not looked at
      {{"--explain=yes", "--trace"}, {}, {"--explain=yes"}},
      // The count of -j is no makefile; a word that is not all digits is.
      {{"-j", "8", "p"}, {"p"}, {}},
      {{"-j", "all", "--jobs", "8x"}, {"all", "8x"}, {}},
      {{"-j4", "8", "--jobs=2", "9"}, {"8", "9"}, {}},
      {{"-hx", "--jobs3"}, {}, {"-hx", "--jobs3"}},
  };
  for (const auto& c : cases) {
    CommandLine line = parse(c.arguments);
    EXPECT_EQ(std::vector<std::string>(line.makefiles.begin(), line.makefiles.end()), c.makefiles);
    EXPECT_EQ(line.unknown, c.unknown);
  }
}

// The table covers swapped, missing, extra and wrong letters as well as wrong case. One fixed
// limit on edits would not satisfy it: "--expln" lacks two letters of --explain and is still near,
// while "--helpme" has two more than --help and gets no suggestion.
TEST(CommandLine, NearestOption) {
  struct Case {
    const char* unknown;
    const char* nearest;  // "": none is close
  } cases[] = {
      {"--explian", "--explain"}, {"--exlpain", "--explain"}, {"--explainn", "--explain"},
      {"--expln", "--explain"},   {"--Version", "--version"}, {"--verison", "--version"},
      {"--halp", "--help"},       {"-help", "--help"},        {"--help=all", "--help"},
      {"--hlpe", ""},             {"--helpme", ""},           {"--trac", "--trace"},
      {"--tarce", "--trace"},     {"--compbd", "--compdb"},   {"-C", "-c"},
      {"-L", "-l"},               {"-J4", "-j"},                {"-J", "-j"},
      {"-v", ""},                 {"-x", ""},                 {"--keep-going", ""},
      {"-", ""},                  {"--", ""},                 {"--xyzzy", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_option(c.unknown), c.nearest) << c.unknown;
}

TEST(CommandLine, UnknownOptionWarning) {
  Console console;
  EXPECT_EQ(unknown_option_warning(console, "--explian"),
            "txmake: warning: unknown option --explian ignored; did you mean --explain?\n");
  EXPECT_EQ(unknown_option_warning(console, "-v"), "txmake: warning: unknown option -v ignored\n");
  // For a terminal the escape byte is shown as a question mark, so that an argument cannot send
  // the screen a control sequence; the printable "[2J" after it is kept.
  console.terminal = true;
  EXPECT_EQ(unknown_option_warning(console, "--a\x1b[2Jb"), "txmake: warning: unknown option --a?[2Jb ignored\n");
}

// The usage and the help as they read, line by line; every option they show
// is one the command line knows.
TEST(CommandLine, TheUsageAndTheHelpAsTheyRead) {
  const std::string usage =
      "Usage  : txmake [ -options ] makefile\n"
      "Options: none  compile, assemble & link file(s)\n"
      "         -a    assemble file(s)\n"
      "         -c    compile file(s)\n"
      "         -d    display compilation\n"
      "         -f    force compilation\n"
      "         -i    ignore compilation errors\n"
      "         -k    keep compiler-assembled file(s)\n"
      "         -l    link object file(s)\n";
  const std::string more =
      "More   : -jN   run up to N tools at once (-j: as many as there are processors)\n"
      "         -n    print the commands that would run, and run nothing\n"
      "         --explain    say on standard error why each source is rebuilt\n"
      "         --compdb     print the compilation database (compile_commands.json), run nothing\n"
      "         --trace FILE write a trace of the run (Chrome trace-event JSON)\n"
      "         --watch      build, then build again whenever a file the build read changes\n"
      "         --clean      remove the files a build writes (-n: list them)\n"
      "         --help       this text\n"
      "         --version    the banner alone\n";
  EXPECT_EQ(usage_text("txmake"), usage);
  EXPECT_EQ(help_text("txmake"), usage + more);
  for (const char* option : {"-a", "-c", "-d", "-f", "-i", "-k", "-l", "-j4", "-n", "--explain", "--compdb",
                             "--trace=t.json", "--watch", "--clean", "--help", "--version"}) {
    EXPECT_EQ(parse({option}).unknown.size(), 0u) << option;
  }
  EXPECT_EQ(parse({"-x"}).unknown.size(), 1u) << "the parse tells an option it does not know";
}

struct CleanUpCase {
  const char* name;
  std::vector<const char*> compile_entries;
  bool keep;
  std::vector<const char*> files_before;
  // Compared with a sorted listing, so the names must be given in sorted order and relative to the
  // test's folder.
  std::vector<const char*> files_after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of its raw bytes.
void PrintTo(const CleanUpCase& c, std::ostream* os) { *os << c.name; }

class CleanUpTest : public testing::TestWithParam<CleanUpCase> {};

TEST_P(CleanUpTest, DeletesIntermediateFilesButNeverASource) {
  const CleanUpCase& c = GetParam();
  TempDir dir;
  for (const char* file : c.files_before) write_file(file, "x");
  RunState state;
  keep_output(state);
  state.options.keep = c.keep;
  for (const char* entry : c.compile_entries) state.build.list(kind_compile).append(entry);
  delete_intermediate_files(state);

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

// With an argc of 1 the usage text is printed with argv[0] as given, path included, no makefile is
// read, and the run still counts as a success.
TEST(RunTxmake, UsageNamesTheProgramAsStarted) {
  RunState state;
  keep_output(state);
  const char* argv[] = {"/opt/tx/bin/txmake-1.58", nullptr};
  EXPECT_EQ(run_txmake(state, 1, argv), 0);
  EXPECT_EQ(queued_text(state.messages.console.out),
            printed_banner +
            "Usage  : /opt/tx/bin/txmake-1.58 [ -options ] makefile\n"
            "Options: none  compile, assemble & link file(s)\n"
            "         -a    assemble file(s)\n"
            "         -c    compile file(s)\n"
            "         -d    display compilation\n"
            "         -f    force compilation\n"
            "         -i    ignore compilation errors\n"
            "         -k    keep compiler-assembled file(s)\n"
            "         -l    link object file(s)\n");
  EXPECT_EQ(queued_text(state.messages.console.err), "");
}

// "p" is found as p.mak by trying the suffixes in turn, while "missing" fails with each of them.
// Both errors are expected, so a bad first makefile does not keep the second from being tried. The
// failure they leave in the state then holds back the phases, and neither the object nor
// txmake.tmp appears.
TEST(RunTxmake, MakefileErrorsStopEveryPhase) {
  TempDir dir;
  write_file("p.mak", "[compile]\na.c\n[link]\na.o\n[wrong]\n");
  write_file("a.c", "");
  RunState state;
  keep_output(state);
  const char* argv[] = {"txmake", "p", "missing", nullptr};
  EXPECT_EQ(run_txmake(state, 3, argv), 1);
  EXPECT_EQ(queued_text(state.messages.console.out), printed_banner +
                                   "\nERROR: Block type 'wrong' is not valid\n"
                                   "\nERROR: File missing not found\n");
  EXPECT_FALSE(std::filesystem::exists("txmake.tmp"));
  EXPECT_FALSE(std::filesystem::exists("a.o"));
}

// A dry run prints the command of every source in list order and the word
// on a missing one in its place, whether or not the probe is still deciding
// the sources after it (CI runs this under ThreadSanitizer with the probe's
// threads forced on).
TEST(RunTxmake, DryRunPrintsInListOrder) {
  TempDir dir;
  std::string makefile = "[compile]\n", expected;
  // The sources fall into three groups. Numbers 3, 10, 17, 24, 31 and 38 are never written and
  // must be reported missing. Of the rest, multiples of 3 get an object with a later time, so
  // a/s6.c prints nothing. The others have no object, so b/s1.c prints its command.
  for (int i = 0; i < 40; ++i) {
    std::string source = (i % 2 ? "b/s" : "a/s") + std::to_string(i) + ".c";
    makefile += source + "\n";
    if (i % 7 == 3) {
      expected += "compile: file " + source + " not found\n";
      continue;
    }
    write_file(source, "", 0);
    if (i % 3 == 0) write_file(source.substr(0, source.size() - 1) + "o", "", 10);  // fresh
    if (i % 3 != 0) expected += "txcc " + source + " > txmakecomp.log\n";
  }
  write_file("p.mak", makefile);
  RunState state;
  keep_output(state);
  const char* argv[] = {"txmake", "-n", "p", nullptr};
  // The status is 0 although six of the listed sources do not exist.
  EXPECT_EQ(run_txmake(state, 3, argv), 0);
  EXPECT_EQ(queued_text(state.messages.console.out), printed_banner +
                                                       expected);
}

}  // namespace

namespace {

// --clean's list on a disk in memory: the files a build writes that exist,
// but never a source or a makefile, reached under whatever name.
TEST(FilesToClean, DerivedFilesThatExistButNeverASourceOrAMakefile) {
  // calc.s is both the intermediate name of calc.c and a listed source, so it stays. unrelated.o
  // exists but no entry leads to it.
  MemoryDisk disk;
  RunState state;
  state.build.list(kind_compile).append("main.c");
  state.build.list(kind_compile).append("calc.c");
  state.build.list(kind_assemble).append("boot.s");
  state.build.list(kind_assemble).append("calc.s");
  state.build.list(kind_link).append("main.o boot.o");
  for (const char* name : {"main.c", "calc.c", "calc.s", "boot.s", "p.mak", "main.o", "main.err", "calc.o",
                           "txmakecomp.log", "a.out", "unrelated.o"}) {
    disk.write(name, "", 0);
  }
  disk.make_link("main.s", "boot.s");  // the intermediate name, a link to a source
  disk.make_link("boot.d", "p.mak");   // a dependency file's name, a link to the makefile
  disk.make_folder("boot.o");          // a folder under an object's name
  // p.mak must already be on the disk here, or there would be no status to take the identity from.
  state.makefiles.push_back({"p.mak", disk.status("p.mak")->identity});
  // The names are expected in the order in which they are derived, not sorted, and calc.o is
  // expected once although both calc.c and calc.s lead to it.
  EXPECT_EQ(files_to_clean(disk, state),
            (std::vector<std::string>{"main.o", "main.err", "calc.o", "txmakecomp.log", "a.out"}));
}

// The run's console stops waiting for a reader once the run's one record of
// interrupts says the run is interrupted, however that came: a signal to
// txmake, or a tool's shell killed by Ctrl-C at its terminal.
TEST(RunState, TheConsoleStopsWithTheRunsInterrupts) {
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    RunState state;
    Console& console = state.messages.console;
    console.out.fd = console.err.fd = fds[1];
    if (how == 1) note_received(state.interrupt, SIGTERM);
    if (how == 2) {
      JobResult ended;
      ended.killed_by = SIGINT;
      note_tool_end(state.interrupt, ended);
    }
    put_out(console, std::string(how == 0 ? 1000 : 1 << 20, 'x'));
    EXPECT_EQ(flush_out(console), how == 0);
    EXPECT_EQ(channel_idle(console.out), how == 0);
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
