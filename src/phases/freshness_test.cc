/*
 * Checks the rebuild decision and its helpers on files made in a temporary folder. The number
 * given to write_file sets a file's modification time, and only the differences between those
 * numbers matter. The NeedsRebuild test makes its calls in a fixed order, because it shows what
 * one cache still answers after the files have changed.
 */
#include "phases/freshness.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "test_files.h"

namespace {

TEST(NewerBy, ComparesWholeSecondsOfSourceAndObject) {
  struct Case {
    const char* entry;
    bool source_exists;
    int source_time;
    const char* object;  // nullptr: no object
    int object_time;
    long long expected;
  } cases[] = {
      {"main.c", true, 0, "main.o", 5, 5},            // five seconds newer
      {"main.c", true, 10, "main.o", 10, 0},          // the same second
      {"main.c", true, 10, "main.o", 3, -7},          // older object
      {"main.c", true, 0, nullptr, 0, 0},             // no object
      {"main.c", false, 0, "main.o", 5, 0},           // no source
      {"main.c ", true, 0, "main.o", 2, 2},           // trailing blank: still main.o
      {"src.old/main.c", true, 0, "src.o", 4, 4},     // dot in the directory
  };
  // A new folder for each case, so that the case without an object cannot find the main.o of an
  // earlier one. The last case expects the name to be cut at its first dot: src.old/main.c gives
  // src.o, not main.o.
  for (const Case& c : cases) {
    TempDir dir;
    if (c.source_exists) write_file(c.entry, "int x;\n", c.source_time);
    if (c.object) write_file(c.object, "obj", c.object_time);
    EXPECT_EQ(newer_by(c.entry, 'o'), c.expected) << "'" << c.entry << "' -> " << (c.object ? c.object : "-");
  }
}

TEST(SourceProbe, TellsExistenceAndTime) {
  TempDir dir;
  write_file("a.c", "", 7);
  EXPECT_TRUE(source_exists("a.c"));
  EXPECT_FALSE(source_exists("b.c"));
  SourceProbe probe = probe_source("a.c");
  EXPECT_TRUE(probe.exists);
  ASSERT_TRUE(probe.mtime);
  write_file("a.o", "", 9);
  // The object's 9 less the source's 7.
  EXPECT_EQ(object_newer_by("a.o", *probe.mtime), 2);
  EXPECT_FALSE(probe_source("b.c").exists);
}

TEST(SourceProbe, FolderIsNoSource) {
  TempDir dir;
  std::filesystem::create_directory("lib.d");
  // Opening follows the link, so the status taken from the open file is the folder's and linked.c
  // is refused as lib.d is.
  std::filesystem::create_directory_symlink("lib.d", "linked.c");
  for (const char* name : {"lib.d", "linked.c", "lib.d/"}) {
    EXPECT_FALSE(source_exists(name)) << name;
    EXPECT_FALSE(probe_source(name).exists) << name;
  }
}

// What a phase learns of dependency files holds for the rest of the phase:
// each prerequisite is stat'ed once, and each folder listed once.
TEST(NeedsRebuild, LooksAtEachPrerequisiteAndFolderOncePerPhase) {
  TempDir dir;
  for (const char* name : {"a", "b", "c"}) {
    write_file(std::string(name) + ".c", "", 0);
    write_file(std::string(name) + ".o", "", 5);
  }
  write_file("a.d", "a.o: a.c shared.h\n");
  write_file("b.d", "b.o: b.c shared.h\n");
  // At 1 it is four seconds older than the objects at 5, so neither a.d nor b.d asks for a rebuild
  // yet.
  write_file("shared.h", "", 1);
  DependencyCache cache;
  std::string object;
  auto rebuild = [&](const char* source) { return needs_rebuild(source, probe_source(source), false, object, cache); };
  begin_phase(cache);
  EXPECT_FALSE(rebuild("a.c"));
  EXPECT_FALSE(rebuild("c.c"));  // no c.d
  // Both changes would call for a rebuild, but the cache still has shared.h at 1 and a folder
  // listing without c.d, so the next two answers stay false.
  write_file("shared.h", "", 9);
  write_file("c.d", "");
  EXPECT_FALSE(rebuild("b.c"));
  EXPECT_FALSE(rebuild("c.c"));
  begin_phase(cache);
  // Looked at afresh, shared.h gives 5 - 9 = -4 for b.o, and the empty c.d now counts for c.c.
  EXPECT_TRUE(rebuild("b.c"));
  EXPECT_EQ(object, "b.o");
  EXPECT_TRUE(rebuild("c.c"));
  // Force answers before any file time is compared.
  EXPECT_TRUE(needs_rebuild("a.c", probe_source("a.c"), true, object, cache));
}

TEST(CheckErrorFile, DeletesOnlyAnEmptyOne) {
  TempDir dir;
  write_file("empty.err", "");
  write_file("full.err", "line 3: syntax error\n");
  delete_empty_error_file("empty.c");
  delete_empty_error_file("full.c");
  // There is no none.err, which must pass quietly.
  delete_empty_error_file("none.c");
  EXPECT_FALSE(std::filesystem::exists("empty.err"));
  EXPECT_TRUE(std::filesystem::exists("full.err"));
}

}  // namespace
