// The build record end to end, with the stand-in tools: each object that a
// run made carries user.txmake, a changed command or a replaced source
// rebuilds, a failed, interrupted or killed run leaves no object that looks
// made, and without a (readable) record the times decide as ever.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string compile_failed =
    "\nERROR: Could not compile file. Please check errors, global options and compiler paths.\n";

const std::string project =
    "[globalcompile]\n-o2\n[compile]\na.c\nb.c\nc.c\n[link]\na.o b.o c.o\n[output]\np.elf\n";

void lay_out(const Sandbox& box, const std::string& makefile = project) {
  box.write("p.m", makefile);
  for (const char* source : {"a.c", "b.c", "c.c"}) box.write(source, std::string("int ") + source[0] + ";\n");
}

// The object's record, or "" when it has none.
std::string record_of(const Sandbox& box, const std::string& object) {
  char value[8192];
  ssize_t n = getxattr((box.work / object).c_str(), "user.txmake", value, sizeof value);
  return n < 0 ? "" : std::string(value, static_cast<size_t>(n));
}

void set_record(const Sandbox& box, const std::string& object, const std::string& value) {
  // The whole record that txmake keeps beside a short form goes: a value of
  // 4,000 bytes fits only alone.
  removexattr((box.work / object).c_str(), "user.txmake.full");
  ASSERT_EQ(setxattr((box.work / object).c_str(), "user.txmake", value.data(), value.size(), 0), 0);
}

void drop_records(const Sandbox& box) {
  for (const char* object : {"a.o", "b.o", "c.o"}) removexattr((box.work / object).c_str(), "user.txmake");
}

// Saves a file as an editor does, a new file renamed over the old one, dated
// two seconds from now: newer than anything a run before made.
void save_as_editor(const Sandbox& box, const std::string& name, const std::string& content) {
  fs::path temporary = box.work / (name + ".swp");
  write_file(temporary, content);
  auto later = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) + std::chrono::seconds(2);
  fs::last_write_time(temporary, later);
  fs::rename(temporary, box.work / name);
}

// The compile commands among the calls, each without its log redirection, sorted.
std::vector<std::string> compiles(const Sandbox& box) {
  std::vector<std::string> found;
  for (const std::string& line : sorted_lines(box.calls())) {
    if (line.rfind("txcc ", 0) == 0) found.push_back(line.substr(0, line.find(" > ")));
  }
  return found;
}

void forget_calls(const Sandbox& box) { fs::remove(box.root / "calls"); }

std::vector<std::string> with_jobs(const std::string& jobs, std::vector<std::string> args) {
  if (!jobs.empty()) args.insert(args.begin(), jobs);
  return args;
}

using Compiles = std::vector<std::string>;

// The next run after b.c's object was deleted: it succeeds, compiles b.c
// again and leaves b.o whole. The compiles it made.
Compiles next_run_compiles_b_again(const Sandbox& box, const std::string& jobs) {
  forget_calls(box);
  RunResult again = run_txmake_in(box, with_jobs(jobs, {"p"}));
  EXPECT_EQ(again.status, 0) << again.err;
  Compiles now = compiles(box);
  EXPECT_NE(std::find(now.begin(), now.end(), "txcc -o2 b.c"), now.end());
  EXPECT_EQ(read_file(box.work / "b.o"), "object of b.c\n");
  return now;
}

// Standard error as the serial mode writes it, or, under -jN (where the
// longest runs start first), its lines in any order.
void expect_err(const std::string& jobs, const std::string& err, const std::string& expected) {
  if (jobs.empty()) {
    EXPECT_EQ(err, expected);
  } else {
    EXPECT_EQ(sorted_lines(err), sorted_lines(expected));
  }
}

class Record : public testing::TestWithParam<std::string> {};

// After a full build, an option changed in the makefile rebuilds every
// source of the phase, and --explain says why; then nothing more.
TEST_P(Record, ChangedOptionsRebuildEverySource) {
  Sandbox box;
  lay_out(box);
  ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"p"})).status, 0);
  for (const char* object : {"a.o", "b.o", "c.o"}) EXPECT_TRUE(record_of(box, object).starts_with("txmake 1 ")) << object;
  forget_calls(box);
  RunResult same = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "p"}));
  EXPECT_EQ(compiles(box), Compiles{});
  EXPECT_EQ(same.err, "");

  std::string edited = project;
  edited.replace(edited.find("-o2"), 3, "-o1 -ddebugx");
  save_as_editor(box, "p.m", edited);
  forget_calls(box);
  RunResult changed = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "p"}));
  EXPECT_EQ(changed.status, 0);
  EXPECT_EQ(compiles(box), (Compiles{"txcc -o1 -ddebugx a.c", "txcc -o1 -ddebugx b.c", "txcc -o1 -ddebugx c.c"}));
  expect_err(GetParam(), changed.err,
            "txmake: explain: a.c: the command changed\n"
            "txmake: explain: b.c: the command changed\n"
            "txmake: explain: c.c: the command changed\n");
  EXPECT_EQ(changed.out, banner);
  forget_calls(box);
  EXPECT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"p"})).status, 0);
  EXPECT_EQ(compiles(box), Compiles{});
}

// A tool that writes its object and fails: the object goes, with a line on
// standard error, and the next run compiles it again and links it whole.
TEST_P(Record, FailedRunLeavesNoObject) {
  Sandbox box;
  lay_out(box);
  RunResult failed = run_txmake_in(box, with_jobs(GetParam(), {"p"}),
                                   {{"STANDIN_HALF", "txcc:b.c"}, {"STANDIN_STATUS", "txcc:b.c=1"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, banner + compile_failed);
  EXPECT_NE(failed.err.find("txmake: deleted b.o, which a failed run changed\n"), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(box.work / "b.o"));
  // b.c again (and c.c, which the failure kept from starting), never a.c,
  // which its first run made.
  Compiles now = next_run_compiles_b_again(box, GetParam());
  EXPECT_EQ(std::find(now.begin(), now.end(), "txcc -o2 a.c"), now.end());
  EXPECT_EQ(read_file(box.work / "p.elf"), "linked\n");
}

// With -i the half object stays, as asked, but it has no record.
TEST_P(Record, IgnoredFailureKeepsTheObjectWithoutARecord) {
  Sandbox box;
  lay_out(box);
  ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"p"})).status, 0);
  ASSERT_NE(record_of(box, "b.o"), "");
  RunResult ignored = run_txmake_in(box, with_jobs(GetParam(), {"-f", "-i", "-c", "p"}),
                                    {{"STANDIN_HALF", "txcc:b.c"}, {"STANDIN_STATUS", "txcc:b.c=1"}});
  EXPECT_EQ(ignored.status, 0);
  EXPECT_EQ(ignored.err,
            "p.m:5: warning: b.c: txcc failed with exit status 1, ignored (-i); standard output in txmakecomp.log, "
            "standard error above\ntxmake: 1 compile failed and was ignored\n");
  EXPECT_EQ(read_file(box.work / "b.o"), "half an object of b.c\n");
  EXPECT_EQ(record_of(box, "b.o"), "");
  EXPECT_NE(record_of(box, "a.o"), "");
}

// A tool that has written half its object when txmake is interrupted: the
// object goes, and the next run compiles it again.
TEST_P(Record, InterruptedRunLeavesNoObject) {
  struct Case {
    const char* signal;
    int status;
  } cases[] = {{"TERM", 143}, {"INT", 130}, {"HUP", 129}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    Sandbox box;
    lay_out(box);
    RunResult stopped = run_txmake_in(box, with_jobs(GetParam(), {"p"}),
                                      {{"STANDIN_HALF", "txcc:b.c"}, {"STANDIN_SIGNAL", std::string("txcc:b.c=DRIVER-") + c.signal}});
    EXPECT_EQ(stopped.status, c.status);
    EXPECT_NE(stopped.err.find("txmake: deleted b.o, which an interrupted run changed\n"), std::string::npos)
        << stopped.err;
    EXPECT_FALSE(fs::exists(box.work / "b.o"));
    EXPECT_TRUE(processes_gone(box.waiting_processes()));
    next_run_compiles_b_again(box, GetParam());
  }
}

// txmake killed with SIGKILL while b.c's run has written half its object:
// the guard ends the tool and deletes the object, so the next run compiles
// it again.
TEST_P(Record, KilledTxmakeLeavesNoObject) {
  Sandbox box;
  lay_out(box);
  RunResult killed = run_txmake_in(box, with_jobs(GetParam(), {"p"}),
                                   {{"STANDIN_HALF", "txcc:b.c"}, {"STANDIN_SIGNAL", "txcc:b.c=DRIVER-KILL"}});
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_TRUE(processes_gone(box.waiting_processes()));
  // The guard deletes once the tools are gone: wait for it, within bounds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fs::exists(box.work / "b.o") && std::chrono::steady_clock::now() < deadline) {
    usleep(10000);
  }
  EXPECT_FALSE(fs::exists(box.work / "b.o"));
  next_run_compiles_b_again(box, GetParam());
}

// An object with its source's very time: up to date by its record, run
// after run; without the record the times rebuild it, as ever.
TEST_P(Record, SameSecondWithARecordIsUpToDate) {
  Sandbox box;
  box.write("p.m", "[compile]\na.c\n");
  box.write("a.c", "int a;\n");
  ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"p"}), {{"STANDIN_SAME", "txcc:a.c"}}).status, 0);
  ASSERT_EQ(fs::last_write_time(box.work / "a.o"), fs::last_write_time(box.work / "a.c"));
  for (int run = 0; run < 2; ++run) {
    forget_calls(box);
    RunResult result = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "p"}));
    EXPECT_EQ(box.calls(), "");
    EXPECT_EQ(result.err, "");
  }
  drop_records(box);
  RunResult old_rule = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "p"}));
  EXPECT_EQ(compiles(box), Compiles{"txcc a.c"});
  EXPECT_EQ(old_rule.err, "txmake: explain: a.c: a.c and a.o are from the same second\n");
}

// A source put back with an older time (a copy that keeps it, an unpacked
// backup) is not the file its object was made from.
TEST_P(Record, OlderSourcePutBackIsRebuilt) {
  Sandbox box;
  lay_out(box);
  ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"})).status, 0);
  box.write("b.c", "int older_b;\n", -3600);
  forget_calls(box);
  RunResult result = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "-c", "p"}));
  EXPECT_EQ(compiles(box), Compiles{"txcc -o2 b.c"});
  EXPECT_EQ(result.err, "txmake: explain: b.c: b.c is not the file b.o was built from\n");
}

// -n with a changed command says so and writes nothing: not a record, not
// an object.
TEST_P(Record, DryRunWritesNoRecord) {
  Sandbox box;
  lay_out(box);
  ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"})).status, 0);
  std::string record = record_of(box, "a.o");
  ASSERT_NE(record, "");
  std::string edited = project;
  edited.replace(edited.find("-o2"), 3, "-o1");
  save_as_editor(box, "p.m", edited);
  forget_calls(box);
  RunResult dry = run_txmake_in(box, with_jobs(GetParam(), {"-n", "--explain", "-c", "p"}));
  EXPECT_EQ(dry.out, banner + "txcc -o1 a.c > txmakecomp.log\ntxcc -o1 b.c > txmakecomp.log\ntxcc -o1 c.c > txmakecomp.log\n");
  EXPECT_NE(dry.err.find("txmake: explain: a.c: the command changed\n"), std::string::npos) << dry.err;
  EXPECT_EQ(box.calls(), "");
  EXPECT_EQ(record_of(box, "a.o"), record);
  EXPECT_EQ(read_file(box.work / "a.o"), "object of a.c\n");
}

// Objects without records (an earlier version's build, a copy that dropped
// them): an edited makefile rebuilds nothing, as the times say.
TEST_P(Record, WithoutRecordsTheTimesDecide) {
  Sandbox box;
  lay_out(box);
  ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"})).status, 0);
  drop_records(box);
  std::string edited = project;
  edited.replace(edited.find("-o2"), 3, "-o1");
  save_as_editor(box, "p.m", edited);
  forget_calls(box);
  RunResult result = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "-c", "p"}));
  EXPECT_EQ(result.out, banner);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(box.calls(), "");
  for (const char* object : {"a.o", "b.o", "c.o"}) EXPECT_EQ(record_of(box, object), "") << "nothing ran, nothing written";
}

// A record that is cut short, is another program's (or just bytes, or as
// large as the file system allows) or of a newer format is no record: its object is judged by the
// times, while the others' records still count.
TEST_P(Record, AnUnreadableShortOrForeignRecordIsNoRecord) {
  const std::string bad[] = {std::string(4000, 'x'), "txmake 1 0123", "make 1 0123456789abcdef 1 2 3 4 5",
                             "txmake 2 0123456789abcdef 1 2 3 4 5", std::string("\0\xff", 2)};
  for (const std::string& value : bad) {
    SCOPED_TRACE(value.substr(0, 20));
    Sandbox box;
    lay_out(box);
    ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"})).status, 0);
    set_record(box, "a.o", value);
    std::string edited = project;
    edited.replace(edited.find("-o2"), 3, "-o1");
    save_as_editor(box, "p.m", edited);
    forget_calls(box);
    RunResult result = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "-c", "p"}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(compiles(box), (Compiles{"txcc -o1 b.c", "txcc -o1 c.c"}));
    expect_err(GetParam(), result.err,
              "txmake: explain: b.c: the command changed\n"
              "txmake: explain: c.c: the command changed\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, Record, testing::Values("", "-j2"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("serial") : std::string("j2");
                         });

// A file system without user attributes (ramfs, mounted in the sandbox when
// the test may mount): no record is kept, the times decide, nothing is said.
TEST(RecordFileSystem, WithoutUserAttributesTheTimesDecide) {
  Sandbox box;
  if (mount("none", box.work.c_str(), "ramfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "ramfs cannot be mounted here: the file layer's tests cover it";
  }
  struct Unmount {
    fs::path folder;
    ~Unmount() { umount2(folder.c_str(), MNT_DETACH); }
  } unmount{box.work};
  lay_out(box);
  char value[8];
  ASSERT_LT(setxattr((box.work / "p.m").c_str(), "user.txmake", "x", 1, 0), 0) << "ramfs keeps no user attributes";
  RunResult built = run_txmake_in(box, {"-c", "p"});
  EXPECT_EQ(built.status, 0);
  EXPECT_EQ(built.out, banner);
  EXPECT_EQ(built.err, "");
  EXPECT_LT(getxattr((box.work / "a.o").c_str(), "user.txmake", value, sizeof value), 0);
  std::string edited = project;
  edited.replace(edited.find("-o2"), 3, "-o1");
  save_as_editor(box, "p.m", edited);
  forget_calls(box);
  RunResult again = run_txmake_in(box, {"--explain", "-c", "p"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, banner);
  EXPECT_EQ(again.err, "") << "no rebuild and no message";
  EXPECT_EQ(box.calls(), "");
  // An object from the same second as its source: rebuilt, as the times say.
  fs::last_write_time(box.work / "a.o", fs::last_write_time(box.work / "a.c"));
  RunResult same = run_txmake_in(box, {"--explain", "-c", "p"});
  EXPECT_EQ(same.err, "txmake: explain: a.c: a.c and a.o are from the same second\n");
  EXPECT_EQ(compiles(box), Compiles{"txcc -o1 a.c"});
}

}  // namespace

namespace {

// The host toolchain (the system's C compiler) over examples/native: an
// option changed in the makefile rebuilds every compile, its dependency
// files notwithstanding, and the program shows the new option; the next run
// compiles nothing.
TEST(RecordHostToolchain, ChangedOptionRebuildsEveryCompileAndThenNothing) {
  NEED("cc");
  Sandbox box{Tools::host};
  box.copy_in(NATIVE_EXAMPLE_DIR);
  RunResult built = run_txmake_in(box, {"native"});
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  for (const char* object : {"src/main.o", "src/stats.o", "src/table.o", "src/sum_pair.o"}) {
    EXPECT_TRUE(record_of(box, object).starts_with("txmake 1 ")) << object;
  }
  RunResult none = run_txmake_in(box, {"--explain", "native"});
  EXPECT_EQ(none.err, "");
  std::string makefile = read_file(box.work / "native.mak");
  ASSERT_NE(makefile.find("-dversion=2"), std::string::npos);
  makefile.replace(makefile.find("-dversion=2"), 11, "-dversion=3");
  save_as_editor(box, "native.mak", makefile);
  RunResult changed = run_txmake_in(box, {"-d", "--explain", "native"});
  EXPECT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.err,
            "txmake: explain: src/main.c: the command changed\n"
            "txmake: explain: src/stats.c: the command changed\n"
            "txmake: explain: src/table.c: the command changed\n");
  for (const char* source : {"src/main.c", "src/stats.c", "src/table.c"}) {
    EXPECT_NE(changed.out.find(std::string("compile: ") + source + "\n"), std::string::npos) << source;
  }
  EXPECT_EQ(changed.out.find("assemble: "), std::string::npos) << "the assembler's options did not change";
  int status = -1;
  EXPECT_NE(run_in(box, "./stats", &status).find("(example version 3)"), std::string::npos);
  RunResult again = run_txmake_in(box, {"-d", "--explain", "native"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out.find("compile: "), std::string::npos) << again.out;
}

}  // namespace

namespace {

// The objects' records are read wherever the object has one, and a run
// that did not succeed never leaves its object passing for built.

std::string with_options(const std::string& options) {
  std::string text = project;
  text.replace(text.find("-o2"), 3, options);
  return text;
}

class RecordRead : public testing::TestWithParam<std::string> {};

// A compile that was needed (here: the options changed) and did not
// succeed is needed again by the next run, whichever way it ended, with or
// without -i, and whether or not the tool wrote half an object; and once it
// has succeeded, nothing more.
TEST_P(RecordRead, ACompileThatDidNotSucceedIsNeededAgain) {
  struct Way {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
  } ways[] = {
      {"failed", {}, {{"STANDIN_STATUS", "txcc:b.c=1"}}, 1},
      {"failed under -i", {"-i"}, {{"STANDIN_STATUS", "txcc:b.c=1"}}, 0},
      {"failed under -i, half an object", {"-i"}, {{"STANDIN_STATUS", "txcc:b.c=1"}, {"STANDIN_HALF", "txcc:b.c"}}, 0},
      {"txmake interrupted by SIGTERM", {}, {{"STANDIN_SIGNAL", "txcc:b.c=DRIVER-TERM"}}, 143},
      {"txmake interrupted by SIGINT", {}, {{"STANDIN_SIGNAL", "txcc:b.c=DRIVER-INT"}}, 130},
      {"txmake killed", {}, {{"STANDIN_SIGNAL", "txcc:b.c=DRIVER-KILL"}}, 128 + SIGKILL},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Sandbox box;
    lay_out(box);
    ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"})).status, 0);
    save_as_editor(box, "p.m", with_options("-o1"));
    std::vector<std::string> args = way.args;
    args.insert(args.end(), {"-c", "p"});
    RunResult ended = run_txmake_in(box, with_jobs(GetParam(), args), way.env);
    EXPECT_EQ(ended.status, way.status) << ended.err;
    EXPECT_TRUE(processes_gone(box.waiting_processes()));
    forget_calls(box);
    RunResult next = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "-c", "p"}));
    EXPECT_EQ(next.status, 0) << next.err;
    Compiles now = compiles(box);
    EXPECT_NE(std::find(now.begin(), now.end(), "txcc -o1 b.c"), now.end()) << next.err;
    EXPECT_EQ(read_file(box.work / "b.o"), "object of b.c\n");
    forget_calls(box);
    EXPECT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"})).status, 0);
    EXPECT_EQ(compiles(box), Compiles{});
  }
}

// A changed command is seen however the makefile came to say it, whatever
// its time: each way compiles every source again with the new options.
TEST_P(RecordRead, AChangedCommandIsSeenWhateverTheTimes) {
  // The second after this one, since the epoch: objects dated in it are
  // newer than the sources, whose status changed in this one.
  const std::string next_second =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count() + 1);
  struct Way {
    const char* name;
    std::function<void(const Sandbox&)> lay_out;
    std::vector<std::string> first;  // the first run's arguments
    std::vector<std::pair<std::string, std::string>> first_env;
    std::function<void(const Sandbox&)> change;
    std::vector<std::string> then;  // the next run's
    Compiles compiled;
  } ways[] = {
      {"a makefile saved while the build runs",
       [](const Sandbox& box) {
         lay_out(box);
         box.write("p.m.new", with_options("-o1"), 50);
       },
       {"p"}, {{"STANDIN_SAVE", "txcc:a.c=p.m.new"}}, [](const Sandbox&) {}, {"p"},
       {"txcc -o1 a.c", "txcc -o1 b.c", "txcc -o1 c.c"}},
      {"two makefiles older than the objects",
       [](const Sandbox& box) {
         lay_out(box);
         box.write("rel.m", with_options("-o1"));
       },
       {"p"}, {}, [](const Sandbox&) {}, {"rel"}, {"txcc -o1 a.c", "txcc -o1 b.c", "txcc -o1 c.c"}},
      {"makefiles in another order",
       [](const Sandbox& box) {
         lay_out(box);
         box.write("q.m", "[globalcompile]\n-o1\n");
       },
       {"p", "q"}, {}, [](const Sandbox&) {}, {"q", "p"}, {"txcc -o1 a.c", "txcc -o1 b.c", "txcc -o1 c.c"}},
      {"a makefile put back with its old time", [](const Sandbox& box) { lay_out(box); }, {"p"}, {},
       [](const Sandbox& box) { box.write("p.m", with_options("-o1")); }, {"p"},
       {"txcc -o1 a.c", "txcc -o1 b.c", "txcc -o1 c.c"}},
      {"two projects that compile one ../x/a.c",
       [](const Sandbox& box) {
         write_file(box.root / "x/a.c", "int a;\n");
         box.write("one.m", "[globalcompile]\n-o1\n[compile]\n../x/a.c\n");
         box.write("two.m", "[globalcompile]\n-o2\n[compile]\n../x/a.c\n");
       },
       {"one"}, {}, [](const Sandbox&) {}, {"two"}, {"txcc -o2 ../x/a.c"}},
      {"objects and makefile from one whole second", [](const Sandbox& box) { lay_out(box); }, {"p"},
       {{"STANDIN_WHOLE", "txcc:a.c=" + next_second + " txcc:b.c=" + next_second + " txcc:c.c=" + next_second}},
       [](const Sandbox& box) {
         write_file(box.work / "p.m", with_options("-o1"));
         fs::last_write_time(box.work / "p.m", fs::last_write_time(box.work / "c.o"));
       },
       {"p"}, {"txcc -o1 a.c", "txcc -o1 b.c", "txcc -o1 c.c"}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Sandbox box;
    way.lay_out(box);
    std::vector<std::string> first = way.first, then = way.then;
    first.insert(first.begin(), "-c");
    then.insert(then.begin(), {"--explain", "-c"});
    ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), first), way.first_env).status, 0);
    way.change(box);
    forget_calls(box);
    RunResult changed = run_txmake_in(box, with_jobs(GetParam(), then));
    EXPECT_EQ(changed.status, 0) << changed.err;
    EXPECT_EQ(compiles(box), way.compiled) << changed.err;
    for (const std::string& line : sorted_lines(changed.err)) EXPECT_TRUE(line.ends_with(": the command changed")) << line;
  }
}

// A source saved while it compiles (after its probe, before its object was
// written) is compiled again by the next run.
TEST_P(RecordRead, ASourceSavedDuringItsCompileIsCompiledAgain) {
  Sandbox box;
  lay_out(box);
  box.write("b.c.new", "int b_saved;\n", 10);
  ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"}), {{"STANDIN_SAVE", "txcc:b.c=b.c.new"}}).status, 0);
  forget_calls(box);
  RunResult next = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "-c", "p"}));
  EXPECT_EQ(compiles(box), Compiles{"txcc -o2 b.c"});
  EXPECT_EQ(next.err, "txmake: explain: b.c: b.c is not the file b.o was built from\n");
}

// Where the times cannot tell (a file system of whole seconds, a source
// dated in the second its compile started or later), the record cannot
// vouch for the source: here it was rewritten during its compile, at the
// same size and time, and the next run compiles it again.
TEST_P(RecordRead, ASourceFromItsCompilesSecondOrLaterIsNotVouchedFor) {
  Sandbox box;
  lay_out(box);
  const int later = 2 * 24 * 3600;  // whole seconds, a day from now
  box.write("b.c", "int b;\n", later);
  box.write("b.c.new", "int B;\n", later);
  ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"}), {{"STANDIN_SAVE", "txcc:b.c=b.c.new"}}).status, 0);
  forget_calls(box);
  RunResult next = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "-c", "p"}));
  EXPECT_EQ(compiles(box), Compiles{"txcc -o2 b.c"});
  EXPECT_EQ(next.err, "txmake: explain: b.c: b.c is not older than the start of b.o's last build\n");
}

// Times that differ only where the record knows better: a tree copied with
// its times to a file system of whole seconds, a dependency file that names
// itself, two sources of one object under a makefile from the future. Each
// compiles nothing on the runs after the first.
TEST_P(RecordRead, WhatTheRecordKnowsBuildsNothingTwice) {
  struct Way {
    const char* name;
    std::string makefile;
    int makefile_time;
    std::function<void(const Sandbox&)> after_first;
  } ways[] = {
      {"copied to whole seconds", project, 0,
       [](const Sandbox& box) {
         for (const std::string& name : box.files()) {
           auto time = fs::last_write_time(box.work / name);
           fs::last_write_time(box.work / name, std::chrono::floor<std::chrono::seconds>(time));
         }
       }},
      {"a dependency file that names itself", project, 0,
       [](const Sandbox& box) {
         write_file(box.work / "a.d", "a.o a.d: a.c a.h a.d\n");
         fs::last_write_time(box.work / "a.d", fs::file_time_type::clock::now());
       }},
      {"two sources of one object, a makefile from the future",
       "[compile]\nsrc.old/a.c\nsrc.old/b.c\n", 2 * 24 * 3600,
       [](const Sandbox&) {}},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Sandbox box;
    lay_out(box, way.makefile);
    box.write("p.m", way.makefile, way.makefile_time);
    box.write("src.old/a.c", "int a;\n");
    box.write("src.old/b.c", "int b;\n");
    box.write("a.h", "int h;\n");
    past_the_clock_tick();  // a header of the first run's own tick would be compiled again, by design
    ASSERT_EQ(run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"})).status, 0);
    way.after_first(box);
    for (int run = 0; run < 2; ++run) {
      forget_calls(box);
      RunResult again = run_txmake_in(box, with_jobs(GetParam(), {"--explain", "-c", "p"}));
      EXPECT_EQ(again.err.find("explain"), std::string::npos) << run << again.err;
      EXPECT_EQ(compiles(box), Compiles{}) << run;
    }
  }
}

// A tool whose shell is killed by SIGTERM (not txmake) is a failing tool, as
// everywhere else:
// the run fails, and the half object it wrote goes as a failed run's.
TEST_P(RecordRead, AToolKilledBySigtermFails) {
  Sandbox box;
  lay_out(box);
  RunResult failed = run_txmake_in(box, with_jobs(GetParam(), {"-c", "p"}),
                                   {{"STANDIN_HALF", "txcc:b.c"}, {"STANDIN_SIGNAL", "txcc:b.c=ALL-TERM"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, banner + compile_failed);
  EXPECT_NE(failed.err.find("txmake: deleted b.o, which a failed run changed\n"), std::string::npos) << failed.err;
  EXPECT_FALSE(fs::exists(box.work / "b.o"));
}

INSTANTIATE_TEST_SUITE_P(Modes, RecordRead, testing::Values("", "-j2"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("serial") : std::string("j2");
                         });

// The shipped example with the real toolchain: an option changed, and the
// compile it calls for fails; every later run compiles it again and fails
// until the source is fixed, with or without -i, rather than linking the
// object built with the old option.
TEST(RecordToolchain, AFailedCompileUnderANewOptionIsNeverLinked) {
  NEED("cc65");
  NEED("sim65");
  for (bool ignore : {false, true}) {
    SCOPED_TRACE(ignore ? "-i" : "no -i");
    Sandbox box{Tools::toolchain};
    box.copy_in(EXAMPLE_DIR);
    std::string greet = read_file(box.work / "src/greet.c") + "#if VERSION == 4\n#error version 4 is not ready\n#endif\n";
    box.write("src/greet.c", greet, 0);
    box.write("hello.mak", read_file(box.work / "hello.mak"), 1800);
    ASSERT_EQ(run_txmake_in(box, {"hello"}, {}, StdoutMode::capture, 120).status, 0);
    std::string makefile = read_file(box.work / "hello.mak");
    makefile.replace(makefile.find("-dversion=3"), 11, "-dversion=4");
    save_as_editor(box, "hello.mak", makefile);
    std::vector<std::string> args = {"hello"};
    if (ignore) args.insert(args.begin(), "-i");
    for (int run = 0; run < 2; ++run) {
      RunResult result = run_txmake_in(box, args, {}, StdoutMode::capture, 120);
      if (!ignore) {
        EXPECT_EQ(result.status, 1) << run;
        EXPECT_NE(result.out.find("Could not compile file"), std::string::npos) << run << result.out;
      }
      EXPECT_NE(read_file(box.work / "txmakecomp.log").find("version 4 is not ready"), std::string::npos) << run;
    }
    RunResult plain = run_txmake_in(box, {"hello"}, {}, StdoutMode::capture, 120);
    EXPECT_EQ(plain.status, 1) << plain.out;
  }
}

// gcc's dependency files: a header edited, its includers compiled once, and
// the next run compiles nothing, though the objects are from the header's
// second.
TEST(RecordHostToolchain, AnEditedHeaderCostsOneCompile) {
  NEED("cc");
  Sandbox box{Tools::host};
  box.copy_in(NATIVE_EXAMPLE_DIR);
  ASSERT_EQ(run_txmake_in(box, {"native"}).status, 0);
  ASSERT_TRUE(fs::exists(box.work / "src/main.d"));
  // Saved a moment before the run (a file dated within the clock's tick
  // before a compile starts may be from after it, and is compiled again).
  std::ofstream(box.work / "include/native.h", std::ios::app) << "\n";
  fs::last_write_time(box.work / "include/native.h", fs::file_time_type::clock::now() - std::chrono::milliseconds(50));
  RunResult edited = run_txmake_in(box, {"-d", "native"});
  EXPECT_EQ(edited.status, 0) << edited.err;
  EXPECT_NE(edited.out.find("compile: src/main.c\n"), std::string::npos) << edited.out;
  RunResult again = run_txmake_in(box, {"-d", "--explain", "native"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.out.find("compile: "), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("assemble: "), std::string::npos) << again.out;
}

}  // namespace

namespace {

// A project of 33 C sources over 8 headers of their own, built with the host
// toolchain (the system's compiler and its dependency files), for the rows
// on what the record knows of contents. Each source includes three headers.
void lay_out_33(const Sandbox& box) {
  std::string makefile = "[globalcompile]\n-o -iinclude\n[compile]\n", link = "[link]\n";
  for (int h = 0; h < 8; ++h) {
    box.write("include/h" + std::to_string(h) + ".h", "#define H" + std::to_string(h) + " " + std::to_string(h) + "\n");
  }
  for (int i = 0; i < 33; ++i) {
    std::string name = "src/s" + std::to_string(i);
    std::string text;
    for (int h : {i % 8, (i + 3) % 8, (i + 5) % 8}) text += "#include \"h" + std::to_string(h) + ".h\"\n";
    std::string h = std::to_string(i % 8);
    text += i == 0 ? "int main(void) { return H0 - H0; }\n" : "int f" + std::to_string(i) + "(void) { return H" + h + "; }\n";
    box.write(name + ".c", text);
    makefile += name + ".c\n";
    link += name + ".o\n";
  }
  box.write("p.mak", makefile + link + "[output]\nprog\n");
}

// The compiles of a run of the host toolchain, counted from its -d lines.
size_t compiled(const RunResult& result) {
  size_t count = 0;
  for (size_t at = 0; (at = result.out.find("compile: ", at)) != std::string::npos; ++at) ++count;
  return count;
}

std::string in_box(const Sandbox& box, const std::string& command) {
  int status = -1;
  std::string out = run_in(box, command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

void git(const Sandbox& box, const std::string& args) {
  in_box(box, "HOME='" + box.root.string() + "' git -c user.name=t -c user.email=t@t -c advice.detachedHead=false " +
                  args + " >/dev/null 2>&1");
}

// What moves a file without changing what it holds compiles nothing; a
// content changed under its old time and size is compiled.
TEST(RecordContents, WhatMovesButHoldsTheSameCompilesNothing) {
  NEED("cc");
  NEED("git");
  struct Way {
    const char* name;
    std::function<void(const Sandbox&)> move;
    size_t compiles;
    const char* explained;  // a line --explain has, or ""
  } ways[] = {
      {"every source and header touched", [](const Sandbox& box) { in_box(box, "touch src/*.c include/*.h"); }, 0,
       "txmake: explain: src/s0.c: src/s0.c was touched, but holds what src/s0.o was built from\n"},
      {"a header touched", [](const Sandbox& box) { in_box(box, "touch include/h5.h"); }, 0,
       "txmake: explain: src/s0.c: include/h5.h was touched, but holds what src/s0.o was built from\n"},
      {"every object touched", [](const Sandbox& box) { in_box(box, "touch src/*.o"); }, 0,
       "txmake: explain: src/s0.c: src/s0.o was touched, but holds what its last build wrote\n"},
      {"git stash and git stash pop",
       [](const Sandbox& box) {
         git(box, "stash");
         git(box, "stash pop");
       },
       0, ""},
      {"another branch that changes a header, and back",
       [](const Sandbox& box) {
         git(box, "checkout -q other");
         git(box, "checkout -q -");
       },
       0, ""},
      {"a header changed, its time and size put back",
       [](const Sandbox& box) {
         in_box(box, "touch -r include/h2.h time && sed -i 's/ 2$/ 9/' include/h2.h && touch -r time include/h2.h");
       },
       12, ""},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    Sandbox box{Tools::host};
    lay_out_33(box);
    git(box, "init -q .");
    git(box, "add -A");
    git(box, "commit -q -m base");
    git(box, "checkout -q -b other");
    in_box(box, "echo '#define OTHER 1' >> include/h4.h");
    git(box, "commit -q -a -m other");
    git(box, "checkout -q -");
    // A change to stash: built with it, stashed and put back.
    in_box(box, "echo '/* edited */' >> include/h6.h");
    RunResult built = run_txmake_in(box, {"-d", "p"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    // Again, now that every file is older than the clock's tick of any run
    // (a file of the very tick a compile starts in may be from after it,
    // and no digest vouches for it).
    ASSERT_EQ(compiled(run_txmake_in(box, {"-d", "-f", "p"})), 33u);
    way.move(box);
    RunResult moved = run_txmake_in(box, {"-d", "--explain", "p"});
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_EQ(compiled(moved), way.compiles) << moved.out << moved.err;
    if (*way.explained) {
      EXPECT_NE(moved.err.find(way.explained), std::string::npos) << moved.err;
    }
    // Then nothing: the records took the new times (a file of the tick in
    // which they were checked is hashed once more, the run after).
    RunResult again = run_txmake_in(box, {"-d", "p"});
    EXPECT_EQ(compiled(again), 0u) << again.out << again.err;
    RunResult quiet = run_txmake_in(box, {"-d", "--explain", "p"});
    EXPECT_EQ(compiled(quiet), 0u) << quiet.out << quiet.err;
    EXPECT_EQ(quiet.err, "");
  }
}

}  // namespace

namespace {

// A source of 2,000 headers: its record keeps its size (one digest over all
// of them), and every header touched compiles nothing.
TEST(RecordContents, TwoThousandHeadersInARecordOfOneSize) {
  NEED("cc");
  Sandbox box{Tools::host};
  std::string source;
  for (int h = 0; h < 2000; ++h) {
    box.write("include/h" + std::to_string(h) + ".h", "");
    source += "#include \"h" + std::to_string(h) + ".h\"\n";
  }
  box.write("big.c", source + "int main(void) { return 0; }\n");
  box.write("p.mak", "[globalcompile]\n-iinclude\n[compile]\nbig.c\n");
  ASSERT_EQ(run_txmake_in(box, {"-c", "p"}).status, 0);
  ASSERT_EQ(run_txmake_in(box, {"-c", "-f", "p"}).status, 0);  // every header older than the run's tick
  std::string record = record_of(box, "big.o");
  EXPECT_TRUE(record.starts_with("txmake 1 ")) << record;
  EXPECT_LT(record.size(), 300u);
  EXPECT_EQ(record.find(" -"), std::string::npos) << "every digest there: " << record;
  in_box(box, "touch include/*.h");
  RunResult touched = run_txmake_in(box, {"-d", "--explain", "-c", "p"});
  EXPECT_EQ(compiled(touched), 0u) << touched.out;
  EXPECT_EQ(touched.err, "txmake: explain: big.c: include/h0.h was touched, but holds what big.o was built from\n");
  in_box(box, "echo 'int changed;' >> include/h1999.h");
  RunResult changed = run_txmake_in(box, {"-d", "--explain", "-c", "p"});
  EXPECT_EQ(compiled(changed), 1u) << changed.out;
}

}  // namespace

namespace {

// A touched source under -n: decided by its digest, compiled by nothing, and
// its record left as it was; the next real run takes the new times.
TEST(RecordContents, ADryRunHashesButWritesNoRecord) {
  Sandbox box;
  lay_out(box);
  ASSERT_EQ(run_txmake_in(box, {"-c", "p"}).status, 0);
  ASSERT_EQ(run_txmake_in(box, {"-c", "-f", "p"}).status, 0);  // every source older than the run's tick
  std::string record = record_of(box, "b.o");
  ASSERT_EQ(record.find(" -"), std::string::npos) << record;
  box.write("b.c", read_file(box.work / "b.c"), 3600);
  forget_calls(box);
  RunResult dry = run_txmake_in(box, {"-n", "--explain", "-c", "p"});
  EXPECT_EQ(dry.out, banner);
  EXPECT_EQ(dry.err, "txmake: explain: b.c: b.c was touched, but holds what b.o was built from\n");
  EXPECT_EQ(record_of(box, "b.o"), record);
  RunResult real = run_txmake_in(box, {"--explain", "-c", "p"});
  EXPECT_EQ(real.err, "txmake: explain: b.c: b.c was touched, but holds what b.o was built from\n");
  EXPECT_EQ(box.calls(), "");
  EXPECT_NE(record_of(box, "b.o"), record);
  EXPECT_EQ(run_txmake_in(box, {"--explain", "-c", "p"}).err, "");
}

}  // namespace

namespace {

// Every run reads the short form alone; what moved is judged by the whole
// record beside it, and a short form without its own whole record is no
// record: the times decide.
TEST(RecordContents, TheShortFormDecidesWhatDidNotMove) {
  Sandbox box;
  lay_out(box);
  ASSERT_EQ(run_txmake_in(box, {"-c", "p"}).status, 0);
  ASSERT_EQ(run_txmake_in(box, {"-c", "-f", "p"}).status, 0);  // every source older than the run's tick
  for (const char* object : {"a.o", "b.o", "c.o"}) {
    std::string record = record_of(box, object);
    EXPECT_TRUE(record.starts_with("txmake 1 q ")) << record;
    EXPECT_LE(record.size(), 64u) << record;
    EXPECT_TRUE(record.ends_with(" d d d")) << record;
  }
  forget_calls(box);
  EXPECT_EQ(run_txmake_in(box, {"--explain", "-c", "p"}).err, "");
  box.write("b.c", read_file(box.work / "b.c"), 3600);
  save_as_editor(box, "c.c", read_file(box.work / "c.c"));  // newer than its object
  ASSERT_EQ(removexattr((box.work / "c.o").c_str(), "user.txmake.full"), 0);
  RunResult touched = run_txmake_in(box, {"--explain", "-c", "p"});
  EXPECT_EQ(touched.status, 0);
  EXPECT_EQ(compiles(box), Compiles{"txcc -o2 c.c"});
  EXPECT_NE(touched.err.find("txmake: explain: b.c: b.c was touched, but holds what b.o was built from\n"),
            std::string::npos)
      << touched.err;
}

}  // namespace
