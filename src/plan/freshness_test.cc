/*
 * Checks the freshness decision against real files: the tests build small trees in a temporary
 * folder, with modification times in whole seconds, and then ask the system disk about them. The
 * names are relative, so a TempDir has to be there before the first write and last until the final
 * check. Where decisions are judged, a DependencyCache carries what one decision learnt into the
 * next until begin_phase is called.
 */
#include "plan/freshness.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_files.h"

namespace {

// The decision and its reason, as --explain words it.
TEST(JudgeFreshness, DecidesAndSaysWhy) {
  struct Case {
    const char* entry;
    int source_time;
    const char* object;  // nullptr: no object
    int object_time;
    const char* depfile;  // nullptr: none
    bool force;
    Reason reason;
    const char* why;
  } cases[] = {
      {"main.c", 0, "main.o", 5, nullptr, false, Reason::none, ""},  // five seconds newer
      {"main.c", 10, "main.o", 10, nullptr, false, Reason::object_not_newer, "main.c and main.o are from the same second"},
      {"main.c", 10, "main.o", 3, nullptr, false, Reason::object_not_newer, "main.c is newer than main.o by 7 s"},
      {"main.c", 0, nullptr, 0, nullptr, false, Reason::no_object, "main.o does not exist"},
      {"main.c", 0, "main.o", 5, nullptr, true, Reason::forced, "-f"},
      {"main.c ", 0, "main.o", 2, nullptr, false, Reason::none, ""},  // trailing blank: still main.o
      {"src.old/main.c", 0, "src.o", 4, nullptr, false, Reason::none, ""},  // dot in the folder
      {"src.old/main.c", 0, "src.o", 4, "", false, Reason::depfile_empty, "src.d is empty"},
      {"main.c", 0, "main.o", 5, "main.o: main.c\n", false, Reason::none, ""},
      {"main.c", 0, "main.o", 5, "main.o: main.c gone.h\n", false, Reason::prerequisite_missing,
       "gone.h, named in main.d, does not exist"},
      {"main.c", 0, "main.o", 5, "main.o: main.c new.h\n", false, Reason::prerequisite_not_older,
       "new.h, named in main.d, is newer than main.o by 4 s"},
      {"main.c", 0, "main.o", 5, "main.o main.c\n", false, Reason::depfile_malformed, "main.d is malformed"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::filesystem::create_directories("src.old");
    write_file(c.entry, "int x;\n", c.source_time);
    if (c.object) write_file(c.object, "obj", c.object_time);
    // The dependency file takes the object's name with its last letter replaced: "src.o" gives
    // "src.d". An empty string still writes a file, which is what sets the depfile_empty case
    // apart from nullptr, where none is made.
    if (c.depfile) write_file(c.object ? std::string(c.object).substr(0, std::string(c.object).size() - 1) + "d" : "x.d", c.depfile);
    // Present in every case, but it counts only where a dependency file names it: time 9 against
    // an object at 5 gives the expected 4 s.
    write_file("new.h", "", 9);
    // The cases reuse the same names with other times and contents, so each needs a cache that
    // remembers nothing of the one before.
    DependencyCache cache;
    begin_phase(cache);
    std::string object;
    Verdict verdict = judge_freshness(system_disk(), c.entry, system_disk().probe(c.entry), c.force, object, cache);
    EXPECT_EQ(verdict.reason, c.reason) << c.entry << " " << (c.depfile ? c.depfile : "");
    EXPECT_EQ(verdict.rebuild(), c.reason != Reason::none);
    // judge_freshness fills in object even when no such file exists, which lets the no_object text
    // name main.o.
    EXPECT_EQ(explain(c.entry, object, verdict), c.why);
  }
}

TEST(SourceProbe, TellsExistenceTimeAndSize) {
  TempDir dir;
  write_file("a.c", "12345", 7);
  SourceProbe probe = system_disk().probe("a.c");
  EXPECT_TRUE(probe.exists);
  ASSERT_TRUE(probe.mtime);
  EXPECT_EQ(probe.size, 5);
  EXPECT_FALSE(system_disk().probe("b.c").exists);
}

// A FIFO is opened without blocking: it exists, and the probe returns.
TEST(SourceProbe, FifoDoesNotBlock) {
  TempDir dir;
  // Nothing opens the other end for writing, so a probe that blocked on opening would hang the
  // test here instead of failing it.
  ASSERT_EQ(mkfifo("gen.c", 0600), 0);
  EXPECT_TRUE(system_disk().probe("gen.c").exists);
}

TEST(SourceProbe, FolderIsNoSource) {
  TempDir dir;
  std::filesystem::create_directory("lib.d");
  std::filesystem::create_directory_symlink("lib.d", "linked.c");
  // A plain folder, a link that has to be followed to see that it is one, and a name with a
  // trailing slash.
  for (const char* name : {"lib.d", "linked.c", "lib.d/"}) {
    EXPECT_FALSE(system_disk().probe(name).exists) << name;
  }
}

// What a phase learns of dependency files holds for the rest of the phase:
// each prerequisite is stat'ed once, and each folder listed once.
TEST(JudgeFreshness, LooksAtEachPrerequisiteAndFolderOncePerPhase) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) {
    write_file(std::string(name) + ".c", "", 0);
    write_file(std::string(name) + ".o", "", 5);
  }
  write_file("a.d", "a.o: a.c shared.h\n");
  write_file("b.d", "b.o: b.c shared.h\n");
  write_file("shared.h", "", 1);
  DependencyCache cache;
  std::string object;
  auto rebuild = [&](const char* source) {
    return judge_freshness(system_disk(), source, system_disk().probe(source), false, object, cache).rebuild();
  };
  begin_phase(cache);
  // Reading a.d puts shared.h into the cache with time 1, older than the objects at 5.
  EXPECT_FALSE(rebuild("a.c"));
  EXPECT_FALSE(rebuild("c.c"));  // no c.d
  write_file("shared.h", "", 9);
  write_file("c.d", "");
  // b.d is read for the first time here, yet shared.h still counts as time 1, not 9. Likewise c.d
  // stays unseen, because the folder was listed before it was written.
  EXPECT_FALSE(rebuild("b.c"));
  EXPECT_FALSE(rebuild("c.c"));
  begin_phase(cache);
  // The new phase looks again: shared.h at 9 is now newer than b.o at 5, and the empty c.d makes
  // c.c rebuild below.
  EXPECT_TRUE(rebuild("b.c"));
  EXPECT_EQ(object, "b.o");
  EXPECT_TRUE(rebuild("c.c"));
  EXPECT_TRUE(judge_freshness(system_disk(), "a.c", system_disk().probe("a.c"), true, object, cache).rebuild());
}

TEST(CheckErrorFile, DeletesOnlyAnEmptyOne) {
  TempDir dir;
  write_file("empty.err", "");
  write_file("full.err", "line 3: syntax error\n");
  // The argument is the source's name, from which the .err name is derived; none.c has no such
  // file, and that must pass quietly.
  delete_empty_error_file(system_disk(), "empty.c");
  delete_empty_error_file(system_disk(), "full.c");
  delete_empty_error_file(system_disk(), "none.c");
  EXPECT_FALSE(std::filesystem::exists("empty.err"));
  EXPECT_TRUE(std::filesystem::exists("full.err"));
}

}  // namespace
