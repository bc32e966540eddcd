/*
 * Checks the two name lists of a build, order included. The cases for written_files need no files,
 * as they only derive names; those for watched_files lay out sources and dependency files in a
 * TempDir and read them through system_disk. build_of fills the lists directly, without the
 * makefile reader, so a case holds just the entries it names.
 */
#include "phases/build_files.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace {

using Names = std::vector<std::string>;

BuildDescription build_of(std::initializer_list<std::pair<BlockKind, const char*>> entries) {
  BuildDescription build;
  for (const auto& [kind, text] : entries) build.list(kind).append(text);
  return build;
}

// The last case shows two ways a name is left out: boot.s is its own intermediate name and so a
// source, while a.c and a.cpp share a.o, a.err and a.d, which appear once. Their intermediate
// names differ, a.s and a.cps, so both are listed.
TEST(WrittenFiles, DerivedNamesLogsAndTheLinkOutput) {
  struct Case {
    const char* what;
    BuildDescription build;
    Names files;
  } cases[] = {
      {"nothing listed", build_of({}), {"txmakecomp.log", "txmakeasm.log", "txmakelink.log", "txmake.tmp"}},
      {"a compile and an assemble entry, linked",
       build_of({{kind_compile, "src/main.c"}, {kind_assemble, "boot.s"}, {kind_link, "src/main.o boot.o"},
                 {kind_output, "demo.elf"}}),
       {"src/main.o", "src/main.err", "src/main.d", "src/main.s", "boot.o", "boot.d", "txmakecomp.log",
        "txmakeasm.log", "txmakelink.log", "txmake.tmp", "demo.elf"}},
      {"no output entry: a.out",
       build_of({{kind_link, "x.o"}}),
       {"txmakecomp.log", "txmakeasm.log", "txmakelink.log", "txmake.tmp", "a.out"}},
      {"an output but no link entries: no link",
       build_of({{kind_output, "demo.elf"}}),
       {"txmakecomp.log", "txmakeasm.log", "txmakelink.log", "txmake.tmp"}},
      {"a compile entry that is its own intermediate name, and two entries of one object",
       build_of({{kind_compile, "boot.s"}, {kind_compile, "a.c"}, {kind_compile, "a.cpp"}}),
       {"boot.o", "boot.err", "boot.d", "a.o", "a.err", "a.d", "a.s", "a.cps", "txmakecomp.log", "txmakeasm.log",
        "txmakelink.log", "txmake.tmp"}},
  };
  for (const Case& c : cases) EXPECT_EQ(written_files(c.build), c.files) << c.what;
}

TEST(WatchedFiles, MakefilesSourcesAndPrerequisitesButNothingTheBuildWrites) {
  TempDir dir;
  write_file("src/main.c", "");
  // Only the rule for src/main.o counts, so not/counted.h must stay out; the second header stands
  // behind a line continuation.
  write_file("src/main.d", "src/main.o: src/main.c src/greet.h \\\n  inc/board.h\nother.o: not/counted.h\n");
  write_file("twice.s", "");
  // The assembler's dependency file names the compiler's intermediate file:
  // a file the build writes. calc.s is listed: it counts.
  write_file("twice.d", "twice.o: twice.s src/main.s macros.inc calc.s src/main.o\n");
  write_file("calc.d", "calc.o: calc.s\n");
  BuildDescription build = build_of({{kind_compile, "src/main.c"},
                                     {kind_compile, "gone.c"},
                                     {kind_assemble, "twice.s"},
                                     {kind_assemble, "calc.s"},
                                     {kind_link, "src/main.o twice.o"},
                                     {kind_link_libraries, "sim6502.lib"},
                                     {kind_output, "demo.elf"}});
  // Neither the objects nor the library to link are expected, and the makefile names come first
  // though no such files were written.
  EXPECT_EQ(watched_files(system_disk(), build, {"demo", "demo.m", "demo.mak"}),
            (Names{"demo", "demo.m", "demo.mak", "src/main.c", "gone.c", "twice.s", "calc.s", "src/greet.h",
                   "inc/board.h", "macros.inc"}));
}

TEST(WatchedFiles, ADependencyFileThatDoesNotParseOrIsTheSourceAddsNothing) {
  TempDir dir;
  write_file("a.c", "");
  write_file("a.d", "a.o a.c\n");  // no colon: malformed
  write_file("b.d", "b.o: b.h\n");  // b.d is listed itself: its own dependency file
  // b.d gives the object b.o and so the dependency file b.d, which is the entry itself; it is not
  // parsed, and b.h stays out.
  BuildDescription build = build_of({{kind_compile, "a.c"}, {kind_assemble, "b.d"}});
  EXPECT_EQ(watched_files(system_disk(), build, {}), (Names{"a.c", "b.d"}));
}

}  // namespace
