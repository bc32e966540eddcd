// txmake --clean: what goes (every file a build of the makefiles writes) and
// what stays (listed sources, the makefiles, files whose names no listed
// entry gives), with -d, -n and after a makefile error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sandbox.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

struct Row {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // path, content; "->target" makes a symbolic link
  std::vector<std::string> args;
  std::string out;  // after the banner
  std::string err;
  std::vector<std::string> after;
  int exit = 0;
};

const std::string project =
    "[compile]\nmain.c\ncalc.c\n"
    "[assemble]\ncalc.s\nboot.s\n"
    "[link]\nmain.o calc.o boot.o extra.o\n"
    "[output]\ndemo.elf\n";

// A folder after a build: a hand-written calc.s listed beside calc.c, an
// object of no listed source in the link (extra.o) and one outside it.
const std::vector<std::pair<std::string, std::string>> built = {
    {"p.mak", project}, {"main.c", ""}, {"calc.c", ""}, {"calc.s", "; by hand\n"}, {"boot.s", ""},
    {"extra.o", "prebuilt"}, {"other.o", ""}, {"notes.txt", ""},
    {"main.o", ""}, {"main.s", ""}, {"main.err", "warning"}, {"main.d", "main.o: main.c\n"},
    {"calc.o", ""}, {"calc.err", ""}, {"boot.o", ""}, {"boot.d", ""},
    {"txmakecomp.log", ""}, {"txmakeasm.log", ""}, {"txmakelink.log", ""}, {"txmake.tmp", ""}, {"demo.elf", ""},
};

const std::vector<std::string> sources_left = {"boot.s", "calc.c", "calc.s=; by hand\n", "extra.o=prebuilt",
                                               "main.c", "notes.txt", "other.o", "p.mak"};

const std::vector<std::string> everything = {
    "boot.d", "boot.o", "boot.s", "calc.c", "calc.err", "calc.o", "calc.s", "demo.elf", "extra.o",
    "main.c", "main.d", "main.err", "main.o", "main.s", "notes.txt", "other.o", "p.mak", "txmake.tmp",
    "txmakeasm.log", "txmakecomp.log", "txmakelink.log"};

const std::string removed_lines =
    "clean: main.o\nclean: main.err\nclean: main.d\nclean: main.s\nclean: calc.o\nclean: calc.err\n"
    "clean: boot.o\nclean: boot.d\nclean: txmakecomp.log\nclean: txmakeasm.log\nclean: txmakelink.log\n"
    "clean: txmake.tmp\nclean: demo.elf\n";

const Row rows[] = {
    {"with_d_each_removed_file_is_named", built, {"-d", "--clean", "p"}, removed_lines, "", sources_left},
    {"without_d_only_the_count", built, {"--clean", "p"}, "", "txmake: 13 files removed\n", sources_left},
    {"n_lists_and_removes_nothing", built, {"-n", "--clean", "p"}, removed_lines, "", everything},
    {"nothing_to_remove", {{"p.mak", project}, {"main.c", ""}}, {"--clean", "p"}, "", "txmake: 0 files removed\n",
     {"main.c", "p.mak"}},
    {"one_file", {{"p.mak", "[compile]\nmain.c\n"}, {"main.c", ""}, {"main.o", ""}}, {"--clean", "p"}, "",
     "txmake: 1 file removed\n", {"main.c", "p.mak"}},
    // A makefile named like a derived file, and a listed source reached
    // through a link under a derived name: the files are compared.
    {"a_makefile_or_source_under_a_derived_name_stays",
     {{"main.d", "[compile]\nmain.c\nlib/util.c\n"}, {"main.c", ""}, {"main.o", ""}, {"lib/util.c", ""},
      {"lib/util.o", "->util.c"}},
     {"-d", "--clean", "main.d"}, "clean: main.o\n", "",
     {"lib/util.c", "lib/util.o", "main.c", "main.d=[compile]\nmain.c\nlib/util.c\n"}},
    {"a_makefile_error_removes_nothing", {{"p.mak", "[compile]\nmain.c\n[objects]\n"}, {"main.o", ""}},
     {"--clean", "p"}, "\nERROR: Block type 'objects' is not valid\n",
     "p.mak:3: error: Block type 'objects' is not valid\n"
     "txmake: nothing was removed, since the makefiles hold errors\n",
     {"main.o", "p.mak"}, 1},
    {"a_missing_makefile_removes_nothing", {{"main.o", ""}}, {"--clean", "p", "gone"},
     "\nERROR: File p not found\n\nERROR: File gone not found\n",
     "txmake: no makefile p: tried p, p.m, p.mak and p.make\ntxmake: no makefile gone: tried gone, gone.m, gone.mak and gone.make\ntxmake: nothing was removed, since the makefiles hold errors\n", {"main.o"}, 1},
};

class Clean : public testing::TestWithParam<Row> {};

TEST_P(Clean, Run) {
  const Row& row = GetParam();
  Sandbox box;
  for (const auto& [path, content] : row.files) {
    if (content.starts_with("->")) {
      fs::create_directories((box.work / path).parent_path());
      fs::create_symlink(content.substr(2), box.work / path);
    } else {
      box.write(path, content);
    }
  }
  RunResult result = run_txmake_in(box, row.args);
  EXPECT_EQ(result.out, banner + row.out);
  EXPECT_EQ(result.err, row.err);
  EXPECT_EQ(result.status, row.exit);
  expect_files(box, row.after);
  EXPECT_EQ(box.calls(), "");  // no tool ran
}

INSTANTIATE_TEST_SUITE_P(Rows, Clean, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// After a real build (every phase, -k keeping the intermediate files, a
// failing compile leaving its error file), --clean leaves what was there
// before the build, and a second --clean finds nothing.
TEST(Clean, LeavesWhatWasThereBeforeTheBuild) {
  for (const char* jobs : {"-j1", "-j2"}) {
    SCOPED_TRACE(jobs);
    Sandbox box;
    box.write("p.mak", "[compile]\nmain.c\nbad.c\n[assemble]\nboot.s\n[link]\nmain.o boot.o\n[output]\ndemo.elf\n");
    box.write("main.c", "");
    box.write("bad.c", "");
    box.write("boot.s", "");
    std::vector<std::string> before = box.files();
    run_txmake_in(box, {jobs, "-k", "-i", "p"}, {{"STANDIN_STATUS", "txcc:bad.c=1"}});
    std::vector<std::string> built = box.files();
    for (const char* file : {"main.o", "main.s", "bad.err", "bad.s", "boot.o", "demo.elf", "txmakelink.log"}) {
      EXPECT_TRUE(std::find(built.begin(), built.end(), file) != built.end()) << file;
    }
    RunResult clean = run_txmake_in(box, {"--clean", "p"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(box.files(), before);
    EXPECT_EQ(run_txmake_in(box, {"--clean", "p"}).err, "txmake: 0 files removed\n");
  }
}

}  // namespace
